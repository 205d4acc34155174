/*
 * Implements the provider base class and the process-wide provider registry. A TUniProvider builds
 * its eight option lists through CreateOptions and routes option strings to implementation objects
 * by their kind through SetObjectProps. TUniProviders keeps its descriptors in a vector guarded by
 * one mutex: the public methods take the lock, then call FindLocked or GetLocked, which expect it
 * held. Registering builds and fills the provider outside the lock, swaps it into the descriptor
 * of its name and bumps the generation counter; the replaced instance is destroyed after
 * unlocking. UniProviders creates the registry once and seeds it with the known kinds'
 * descriptors.
 */
#include "components/UniProvider.h"

#include "dac/common/CRRecordSet.h"
#include "dac/common/DatabaseError.h"
#include "platform/AsciiText.h"
#include "platform/Exception.h"

#include <typeindex>

namespace rivalon {

TUniSqlFormatter::~TUniSqlFormatter() = default;

// ---------------------------------------------------------------------------------------------
// TUniProvider

TUniProvider::TUniProvider() = default;
TUniProvider::~TUniProvider() = default;

// The first three creators are pure, so each descendant must supply them; the last five default to
// an empty list.
void TUniProvider::CreateOptions() {
    CreateConnectionOptions();
    CreateSQLOptions();
    CreateDataSetOptions();
    CreateScriptOptions();
    CreateLoaderOptions();
    CreateDumpOptions();
    CreateAlerterOptions();
    CreateTransactionOptions();
}

// Each list is tagged with GetProviderName, a pure virtual, so this needs a fully constructed
// descendant.
std::unique_ptr<TOptionsList> TUniProvider::NewOptionsList() const {
    return std::make_unique<TOptionsList>(GetProviderName());
}

// These five defaults create an empty list only when none exists, so a repeated call keeps the
// existing list and its options.
void TUniProvider::CreateScriptOptions() {
    if (!FScriptOptions) FScriptOptions = NewOptionsList();
}
void TUniProvider::CreateLoaderOptions() {
    if (!FLoaderOptions) FLoaderOptions = NewOptionsList();
}
void TUniProvider::CreateDumpOptions() {
    if (!FDumpOptions) FDumpOptions = NewOptionsList();
}
void TUniProvider::CreateAlerterOptions() {
    if (!FAlerterOptions) FAlerterOptions = NewOptionsList();
}
void TUniProvider::CreateTransactionOptions() {
    if (!FTransactionOptions) FTransactionOptions = NewOptionsList();
}

// Each getter makes sure its list exists, so a provider used before CreateOptions still answers.
#define RIVALON_OPTIONS_GETTER(Name)                                                               \
    TOptionsList& TUniProvider::Get##Name##Options() {                                             \
        if (!F##Name##Options) Create##Name##Options();                                            \
        if (!F##Name##Options) F##Name##Options = NewOptionsList();                                \
        return *F##Name##Options;                                                                  \
    }
// The second check covers a creator override that returns without making its list, so the returned
// reference never binds to a null pointer.
RIVALON_OPTIONS_GETTER(Connection)
RIVALON_OPTIONS_GETTER(SQL)
RIVALON_OPTIONS_GETTER(DataSet)
RIVALON_OPTIONS_GETTER(Script)
RIVALON_OPTIONS_GETTER(Loader)
RIVALON_OPTIONS_GETTER(Dump)
RIVALON_OPTIONS_GETTER(Alerter)
RIVALON_OPTIONS_GETTER(Transaction)
#undef RIVALON_OPTIONS_GETTER

TOptionsList* TUniProvider::GetOptionsListFor(const TCRObject& object) {
    // The first matching cast wins, so an object deriving from more than one of these classes gets
    // the earliest list. Objects of any other kind get nullptr.
    if (dynamic_cast<const TCRConnection*>(&object)) return &GetConnectionOptions();
    if (dynamic_cast<const TCRRecordSet*>(&object)) return &GetDataSetOptions();
    if (dynamic_cast<const TCRCommand*>(&object)) return &GetSQLOptions();
    if (dynamic_cast<const TCRTransaction*>(&object)) return &GetTransactionOptions();
    return nullptr;
}

void TUniProvider::SetObjectProps(TCRObject& object, const std::vector<std::u16string>& options) {
    TOptionsList* list = GetOptionsListFor(object);
    // An object whose kind has no list is left untouched, with no error.
    if (!list) return;
    // typeid on a reference to a polymorphic object yields its dynamic type, so only options
    // declared for that exact class are applied; the callback passes each option's code and value
    // to SetProp.
    list->ImportOptions(options, typeid(object), [&object](int code, const TVariant& value) {
        object.SetProp(code, value);
    });
    // A record set's options go once more to its command (only those whose classes hold the
    // command's class apply there).
    if (auto* recordSet = dynamic_cast<TCRRecordSet*>(&object)) {
        // The command pointer is dereferenced unchecked, so a record set must already have its
        // command when options are applied.
        TCRCommand& command = *recordSet->GetCommand();
        list->ImportOptions(options, typeid(command), [&command](int code, const TVariant& value) {
            command.SetProp(code, value);
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Registry

TUniProviderDesc::TUniProviderDesc(std::u16string name, std::u16string shortName,
                                   std::u16string packageName, std::u16string assemblyName,
                                   std::u16string siblingProduct)
    : FProviderName(std::move(name)), FProviderShortName(std::move(shortName)),
      FPackageName(std::move(packageName)), FAssemblyName(std::move(assemblyName)),
      FSiblingProduct(std::move(siblingProduct)) {}

TUniProviderDesc::~TUniProviderDesc() = default;

TUniProviders::TUniProviders() = default;
TUniProviders::~TUniProviders() = default;

// Linear scan in insertion order; names differing only in ASCII letter case match. Callers must
// hold FLock.
TUniProviderDesc* TUniProviders::FindLocked(const std::u16string& name) const {
    for (const auto& d : FItems)
        if (SameTextAscii(d->FProviderName, name)) return d.get();
    return nullptr;
}

TUniProviderDesc* TUniProviders::GetLocked(const std::u16string& name) const {
    TUniProviderDesc* desc = FindLocked(name);
    // The exception unwinds through the caller's lock_guard, which releases FLock.
    if (!desc) throw Exception(name + u" is not a valid provider name");
    return desc;
}

void TUniProviders::RegisterProviderDesc(const std::u16string& name,
                                         const std::u16string& shortName,
                                         const std::u16string& packageName,
                                         const std::u16string& assemblyName,
                                         const std::u16string& siblingProduct) {
    std::lock_guard lock(FLock);
    // A duplicate name is ignored, keeping the first descriptor's other fields, and the generation
    // then stays as it was.
    if (FindLocked(name)) return;
    FItems.push_back(std::make_unique<TUniProviderDesc>(name, shortName, packageName, assemblyName,
                                                        siblingProduct));
    FGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void TUniProviders::RegisterProvider(TUniProviderFactory factory) {
    // The factory and CreateOptions run before locking, so filling option lists does not block
    // lookups; if the name has no descriptor, GetLocked throws and the new provider is destroyed
    // during unwinding.
    auto provider = factory();
    provider->CreateOptions();
    const std::u16string name = provider->GetProviderName();
    std::unique_ptr<TUniProvider> old; // freed outside the lock
    {
        std::lock_guard lock(FLock);
        TUniProviderDesc* desc = GetLocked(name);
        // old outlives the inner scope, so the replaced provider's destructor runs only after the
        // guard has unlocked.
        old = std::move(desc->FProvider);
        desc->FProvider = std::move(provider);
        FGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
}

void TUniProviders::UnRegisterProvider(const std::u16string& name) {
    std::unique_ptr<TUniProvider> old;
    {
        std::lock_guard lock(FLock);
        if (TUniProviderDesc* desc = FindLocked(name)) old = std::move(desc->FProvider);
        // The generation is bumped even when no descriptor matched or it held no provider, so a
        // holder may look up again needlessly but never misses a change.
        FGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
}

// The pointer is used after the lock is dropped; descriptors are destroyed only with the registry,
// so it stays valid.
TUniProviderDesc* TUniProviders::FindProviderDesc(const std::u16string& name) {
    std::lock_guard lock(FLock);
    return FindLocked(name);
}

TUniProviderDesc* TUniProviders::GetProviderDesc(const std::u16string& name) {
    std::lock_guard lock(FLock);
    return GetLocked(name);
}

// Once the lock is released, a later RegisterProvider or UnRegisterProvider can destroy the
// returned provider; Generation tells a holder when that may have happened.
TUniProvider* TUniProviders::GetProvider(const std::u16string& name) {
    std::lock_guard lock(FLock);
    TUniProviderDesc* desc = FindLocked(name);
    return desc ? desc->FProvider.get() : nullptr;
}

void TUniProviders::CheckProviderName(const std::u16string& name) {
    // The empty check runs before locking and raises EDatabaseError, while the other two cases
    // raise a plain Exception.
    if (name.empty()) throw EDatabaseError(u"Provider is not defined");
    std::lock_guard lock(FLock);
    const TUniProviderDesc* desc = GetLocked(name);
    if (desc->FProvider) return;
    // Example: the short name "X" gives the unit "XUniProvider", and the message names the
    // TXUniProvider component.
    const std::u16string unit = desc->FProviderShortName + u"UniProvider";
    throw Exception(desc->FProviderName + u" provider is not registered. You should add the " +
                    unit + u" unit to the uses clause of any unit in your project or place the T" +
                    unit + u" component on the form.");
}

std::size_t TUniProviders::Count() {
    std::lock_guard lock(FLock);
    // Counts descriptors whether or not a provider is attached.
    return FItems.size();
}

namespace {

// The database kinds the components know by name; only those whose provider is linked in (MySQL
// in this program) ever get a provider.
void RegisterKnownKinds(TUniProviders& registry) {
    static const struct {
        const char16_t* name;
        const char16_t* shortName;
    } kinds[] = {
        {u"Access", u"Access"},
        {u"Advantage", u"Advantage"},
        {u"ASE", u"ASE"},
        {u"BigCommerce", u"BigCommerce"},
        {u"ClickHouse", u"ClickHouse"},
        {u"DB2", u"DB2"},
        {u"DBF", u"DBF"},
        {u"Dynamics 365", u"Dynamics365"},
        {u"Firebird", u"Firebird"},
        {u"FreshBooks", u"FreshBooks"},
        {u"InterBase", u"InterBase"},
        {u"Magento", u"Magento"},
        {u"MailChimp", u"MailChimp"},
        {u"MongoDB", u"MongoDB"},
        {u"MySQL", u"MySQL"},
        {u"NetSuite", u"NetSuite"},
        {u"NexusDB", u"NexusDB"},
        {u"ODBC", u"ODBC"},
        {u"Oracle", u"Oracle"},
        {u"PostgreSQL", u"PostgreSQL"},
        {u"QuickBooks", u"QuickBooks"},
        {u"Redshift", u"Redshift"},
        {u"Salesforce", u"Salesforce"},
        {u"Salesforce MC", u"SalesforceMC"},
        {u"Snowflake", u"Snowflake"},
        {u"SQL Server", u"SQLServer"},
        {u"SQLite", u"SQLite"},
        {u"SugarCRM", u"SugarCRM"},
        {u"Zoho CRM", u"ZohoCRM"},
    };
    for (const auto& k : kinds) {
        // The package name is the lowercased short name plus "provider": "AbcDef" gives
        // "abcdefprovider". The assembly and sibling product stay empty.
        registry.RegisterProviderDesc(k.name, k.shortName,
                                      LowerCaseAscii(k.shortName) + u"provider");
    }
}

} // namespace

TUniProviders& UniProviders() {
    static TUniProviders registry;
    // This function-local static is initialized after registry, once and thread-safely as the
    // language requires, so RegisterKnownKinds runs exactly once on a registry that already
    // exists.
    static const bool filled = (RegisterKnownKinds(registry), true);
    (void)filled;
    return registry;
}

} // namespace rivalon
