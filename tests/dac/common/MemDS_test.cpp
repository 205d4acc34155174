/*
 * Tests TMemDataSet over an in-test record store: the field type names and maps, default fields
 * made on Open, navigation and bookmarks, block fetching, persistent field binding, conversions,
 * listeners, forward-only stores and name look-up. TTestQuery owns a TTestRecordSet and attaches
 * it with SetData. Each test fills RS.Columns and RS.Rows before Open, and the destructor closes
 * the query. Errors are compared by full text through MessageOf, and each message starts with the
 * data set name "qryAux".
 */
#include "TestRecordSet.h"
#include "dac/common/MemDS.h"
#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <optional>

using namespace rivalon;
using namespace rivalon::test;

namespace {

// A data set that owns its record store, as the query owns its record set.
class TTestQuery : public TMemDataSet {
public:
    // RS is destroyed after the body of ~TTestQuery runs, so the Close there still finds its store
    // alive. The base destructor runs only after RS is gone.
    TTestRecordSet RS;
    TTestQuery() {
        SetName(u"qryAux");
        SetData(&RS);
    }
    ~TTestQuery() override { Close(); }
};

// Catches only EDatabaseError; any other exception propagates. When nothing is thrown it returns a
// marker text that matches no expected message, so the comparison fails visibly.
std::u16string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
    return u"<no EDatabaseError>";
}

} // namespace

TEST(FieldTypes, NamesMapsAndCompatibility) {
    EXPECT_EQ(FieldTypeName(ftUnknown), u"Unknown");
    EXPECT_EQ(FieldTypeName(ftString), u"String");
    EXPECT_EQ(FieldTypeName(ftSmallint), u"SmallInt");
    EXPECT_EQ(FieldTypeName(ftInteger), u"Integer");
    EXPECT_EQ(FieldTypeName(ftFixedChar), u"FixedChar");
    EXPECT_EQ(FieldTypeName(ftWideString), u"WideString");
    EXPECT_EQ(FieldTypeName(ftLargeint), u"LargeInt");
    EXPECT_EQ(FieldTypeName(ftFixedWideChar), u"FixedWideChar");
    EXPECT_EQ(FieldTypeName(ftSingle), u"Single");
    // The numeric values of these enumerators are fixed by the test, not only their names.
    EXPECT_EQ(int(ftFixedChar), 23);
    EXPECT_EQ(int(ftWideString), 24);
    EXPECT_EQ(int(ftLargeint), 25);
    EXPECT_EQ(int(ftFixedWideChar), 38);

    const TFieldTypeMap& map = TFieldTypeMap::Default();
    struct Case {
        uint16_t dt;
        TFieldType ft;
    } maps[] = {
        {dtUnknown, ftUnknown},
        {dtString, ftString},
        {dtExtString, ftString},
        {dtWideString, ftWideString},
        {dtExtWideString, ftWideString},
        {dtInt8, ftShortint},
        {dtInt16, ftSmallint},
        {dtInt32, ftInteger},
        {dtInt64, ftLargeint},
        {dtUInt64, ftLargeint},
        {dtUInt8, ftByte},
        {dtUInt16, ftWord},
        {dtUInt32, ftLongWord},
        {dtSingle, ftSingle},
        {dtFloat, ftFloat},
        {dtExtended, ftExtended},
        {dtCurrency, ftCurrency},
        {dtBCD, ftBCD},
        {dtFMTBCD, ftFMTBcd},
        {dtDate, ftDate},
        {dtTime, ftTime},
        {dtDateTime, ftDateTime},
        {dtSQLTimeStamp, ftTimeStamp},
        {dtSQLTimeStampOffset, TFieldType(99)},
        {dtBoolean, ftBoolean},
        {dtBytes, ftBytes},
        {dtVarBytes, ftVarBytes},
        {dtExtVarBytes, ftVarBytes},
        {dtBlob, ftBlob},
        {dtMemo, ftMemo},
        {dtWideMemo, ftWideMemo},
        {dtVariant, ftVariant},
        {dtObject, ftADT},
        {dtReference, ftReference},
        {dtArray, ftArray},
        {dtTable, ftDataSet},
        {dtGuid, ftGuid},
        {dtCursor, ftCursor},
    };
    // GetFieldType returns an optional, so an empty result compares unequal to any expected type.
    for (const auto& c : maps)
        EXPECT_EQ(map.GetFieldType(c.dt), c.ft) << "dt " << c.dt;
    // Types with no field type, including a code with no entry in the map, give an empty optional
    // rather than ftUnknown.
    for (uint16_t dt : {dtFixedChar, dtFixedWideChar, dtExtBytes, dtXML, uint16_t(42)})
        EXPECT_FALSE(map.GetFieldType(dt).has_value()) << "dt " << dt;
    struct Back {
        TFieldType ft;
        uint16_t dt;
    } backs[] = {{ftString, dtString},         {ftFixedChar, dtString},
                 {ftWideString, dtWideString}, {ftFixedWideChar, dtWideString},
                 {ftInteger, dtInt32},         {ftLargeint, dtInt64},
                 {ftUnknown, dtUnknown}};
    // The reverse map sends the fixed-length text types back to their plain counterparts.
    for (const auto& b : backs)
        EXPECT_EQ(map.GetDataType(b.ft), b.dt) << "ft " << int(b.ft);

    // field is the type of the field, def the type of its definition. Integer accepts the narrower
    // integer types but not Largeint or LongWord, and Float and Currency accept each other.
    struct Compat {
        TFieldType field, def;
        bool ok;
    } compat[] = {
        {ftInteger, ftSmallint, true},   {ftInteger, ftShortint, true},
        {ftInteger, ftByte, true},       {ftInteger, ftWord, true},
        {ftSmallint, ftInteger, true},   {ftInteger, ftLargeint, false},
        {ftLargeint, ftInteger, false},  {ftInteger, ftLongWord, false},
        {ftString, ftFixedChar, true},   {ftString, ftGuid, true},
        {ftString, ftWideString, false}, {ftWideString, ftFixedWideChar, true},
        {ftFloat, ftCurrency, true},     {ftCurrency, ftFloat, true},
        {ftFloat, ftSingle, false},      {ftBCD, ftFMTBcd, false},
        {ftSingle, ftSingle, true},      {ftDate, ftDateTime, false},
    };
    for (const auto& c : compat)
        EXPECT_EQ(FieldTypesCompatible(c.field, c.def), c.ok)
            << int(c.field) << " on " << int(c.def);
}

TEST(MemDataSet, DefaultFieldsReadRowsInOrder) {
    TTestQuery q;
    // FillNumbered gives row i the values i, "Heroi i" and i * 10^12. RecordCount stays 0 until
    // Open.
    FillNumbered(q.RS, 60);
    EXPECT_EQ(q.RecordCount(), 0);
    q.Open();
    ASSERT_TRUE(q.Active());
    EXPECT_EQ(q.RecordCount(), 60);
    ASSERT_EQ(q.FieldDefs().Count(), 3);
    EXPECT_EQ(q.FieldDefs()[0].DataType, ftInteger);
    EXPECT_EQ(q.FieldDefs()[1].DataType, ftString);
    EXPECT_EQ(q.FieldDefs()[1].Size, 100);
    EXPECT_EQ(q.FieldDefs()[2].DataType, ftLargeint);
    ASSERT_EQ(q.FieldCount(), 3);
    EXPECT_NE(dynamic_cast<TIntegerField*>(&q.Fields(0)), nullptr);
    EXPECT_NE(dynamic_cast<TStringField*>(&q.Fields(1)), nullptr);
    EXPECT_NE(dynamic_cast<TLargeintField*>(&q.Fields(2)), nullptr);
    EXPECT_EQ(q.Fields(1).Size(), 100);

    // Names are matched without regard to letter case: the tests look up "ID_PERSONAGEM" here and
    // "id_personagem" elsewhere.
    TField& id = q.FieldByName(u"ID_PERSONAGEM");
    TField& nome = q.FieldByName(u"Nome");
    int expected = 0;
    // Next from the last row sets Eof without moving, so the fields still read row 60 afterwards.
    for (q.First(); !q.Eof(); q.Next()) {
        ++expected;
        EXPECT_EQ(q.RecNo(), expected);
        EXPECT_EQ(id.AsInteger(), expected);
        EXPECT_EQ(nome.AsString(), u"Heroi " + Utf8ToUtf16(std::to_string(expected)));
        EXPECT_EQ(q.FieldByName(u"total").AsLargeInt(), int64_t(expected) * 1000000000000LL);
    }
    EXPECT_EQ(expected, 60);
    EXPECT_EQ(id.AsInteger(), 60); // Eof stays on the last row
    q.Prior();
    EXPECT_EQ(id.AsInteger(), 59);
    q.First();
    EXPECT_TRUE(q.Bof());
    // MoveBy returns the number of rows actually moved: from row 1, 30 rows lands on row 31.
    EXPECT_EQ(q.MoveBy(30), 30);
    EXPECT_EQ(id.AsString(), u"31");
    const TRecBookmark mark = q.GetBookmark();
    q.Last();
    EXPECT_EQ(id.AsInteger(), 60);
    EXPECT_TRUE(q.GotoBookmark(mark));
    EXPECT_EQ(id.AsInteger(), 31);
}

TEST(MemDataSet, AsksNoBlockAfterTheEndOfTheRows) {
    TTestQuery q;
    FillNumbered(q.RS, 30);
    q.Open();
    // Blocks hold 25 rows, so 30 rows come as 25 and then 5. The short block ends the fetch during
    // Open.
    EXPECT_EQ(q.RS.BlockRows, (std::vector<int>{25, 5}));
    EXPECT_TRUE(q.RS.FetchEnded());
    q.Last();
    for (q.First(); !q.Eof(); q.Next()) {
    }
    // Neither Last nor the full walk asks for a third block after the fetch has ended.
    EXPECT_EQ(q.RS.BlockRows.size(), 2u);
    EXPECT_EQ(q.RecordCount(), 30);
}

TEST(MemDataSet, DefaultFieldsOutOfRangeAndReopen) {
    TTestQuery q;
    FillNumbered(q.RS, 3);
    q.Open();
    // 3 000 000 000 000 does not fit the 32-bit accessor.
    EXPECT_THROW(q.FieldByName(u"total").AsInteger(), EDatabaseError);
    q.Close();
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_EQ(q.FieldCount(), 0); // default fields live only while open
    q.Open();
    EXPECT_EQ(q.RecordCount(), 3);
    // A bookmark with no record behind it is refused rather than followed.
    const TRecBookmark stale{0, nullptr, 0};
    EXPECT_FALSE(q.GotoBookmark(stale));
}

// Duplicate names are made unique in column order, ignoring case. "A" collides with "a" and
// becomes "A_1"; then "a_1" collides with that and becomes "a_1_1".
TEST(MemDataSet, RepeatedColumnNamesGetTheirOwnFields) {
    TTestQuery q;
    q.RS.Columns = {
        {u"a", dtInt32}, {u"A", dtInt32}, {u"a_1", dtInt32}, {u"c", dtString, 0, false, true}};
    q.RS.Rows = {{int64_t(1), int64_t(2), int64_t(3), std::string("x")}};
    q.Open();
    EXPECT_EQ(q.FieldByName(u"a").AsInteger(), 1);
    EXPECT_EQ(q.FieldByName(u"A_1").AsInteger(), 2);
    EXPECT_EQ(q.FieldByName(u"a_1_1").AsInteger(), 3);
    // A text column without a declared length gets a definition of size 1; required follows
    // the column while local constraints are on.
    EXPECT_EQ(q.FieldDefs()[3].Size, 1);
    EXPECT_TRUE(q.FieldDefs()[3].Required);
    EXPECT_EQ(q.FieldByName(u"c").AsString(), u"");
}

TEST(MemDataSet, EmptyResultAndNullsReadAsZeroAndEmptyText) {
    TTestQuery q;
    // With zero rows the fields still exist from the column definitions. Eof and Bof are both
    // true, RecNo is 0, and reads give 0 or empty text.
    FillNumbered(q.RS, 0);
    q.Open();
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_TRUE(q.Eof());
    EXPECT_TRUE(q.Bof());
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.RecNo(), 0);
    EXPECT_EQ(q.FieldByName(u"id_personagem").AsInteger(), 0);
    EXPECT_EQ(q.FieldByName(u"nome").AsString(), u"");
    EXPECT_EQ(q.FieldByName(u"total").AsLargeInt(), 0);
    EXPECT_TRUE(q.FieldByName(u"nome").IsNull());
    q.Close();

    // Value{} is a NULL cell. The row is NULL in every column yet counts as one record.
    q.RS.Rows = {{test::Value{}, test::Value{}, test::Value{}}};
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_TRUE(q.FieldByName(u"id_personagem").IsNull());
    EXPECT_EQ(q.FieldByName(u"id_personagem").AsInteger(), 0);
    EXPECT_EQ(q.FieldByName(u"id_personagem").AsString(), u"");
    EXPECT_EQ(q.FieldByName(u"nome").AsString(), u"");
    EXPECT_EQ(q.FieldByName(u"total").AsLargeInt(), 0);
}

TEST(MemDataSet, PersistentFieldsBindByNameAndType) {
    TTestQuery q;
    q.RS.Columns = {{u"ID_CONTA", dtInt32},
                    {u"nome", dtExtString, 100},
                    {u"nivel", dtInt16},
                    {u"sigla", dtString, 4, true},
                    {u"titulo", dtExtWideString, 30}};
    q.RS.Rows = {{int64_t(42), std::string("A\xc3\xa7\xc3\xa3o"), int64_t(-5), std::string("AB  "),
                  std::u16string(u"Campe\u00e3o")}};
    // Fields added before Open bind by name without regard to case. nivel is an Integer field over
    // an Int16 column, a pairing the compatibility table allows.
    auto& conta = q.AddField<TIntegerField>(u"id_conta");
    auto& nome = q.AddField<TStringField>(u"NOME", 20);
    auto& nivel = q.AddField<TIntegerField>(u"nivel");
    auto& sigla = q.AddField<TStringField>(u"sigla", 10);
    auto& titulo = q.AddField<TWideStringField>(u"titulo", 50);
    q.Open();
    EXPECT_EQ(q.FieldCount(), 5);
    EXPECT_EQ(conta.AsInteger(), 42);
    // FieldNo counts from 1.
    EXPECT_EQ(conta.FieldNo(), 1);
    // The 8-bit text decodes with the process code page (UTF-8 here).
    EXPECT_EQ(nome.AsString(), AnsiToUtf16("A\xc3\xa7\xc3\xa3o"));
    // The exact text is checked only when the process code page is UTF-8; otherwise only the
    // AnsiToUtf16 result above is checked.
    if (AnsiIsUtf8()) {
        EXPECT_EQ(nome.AsString(), u"A\u00e7\u00e3o");
    }
    // The size given to AddField does not count: nome asked for 20 and sigla for 10, yet both take
    // the column's length.
    EXPECT_EQ(nome.Size(), 100); // a persistent text field takes the provider's length
    EXPECT_EQ(nivel.AsInteger(), -5);
    EXPECT_EQ(sigla.AsString(), u"AB"); // fixed-length text trimmed by default
    EXPECT_EQ(sigla.Size(), 4);
    EXPECT_EQ(titulo.AsString(), u"Campe\u00e3o");
    EXPECT_EQ(titulo.Size(), 30); // shortened to the definition
    q.Close();
    EXPECT_EQ(q.FieldCount(), 5); // persistent fields stay
    EXPECT_EQ(conta.FieldDesc(), nullptr);
    // After Close the field keeps existing but has no description, and reads as 0.
    EXPECT_EQ(conta.AsInteger(), 0);
}

TEST(MemDataSet, BindingErrorsCarryTheDataSetName) {
    struct Case {
        std::function<void(TTestQuery&)> setUp;
        std::u16string message;
    } cases[] = {
        {[](TTestQuery& q) {
             q.RS.Columns = {{u"total", dtInt64}};
             q.AddField<TIntegerField>(u"total");
         },
         u"qryAux: Type mismatch for field 'total', expecting: Integer actual: LargeInt"},
        {[](TTestQuery& q) {
             q.RS.Columns = {{u"nome", dtExtWideString, 100}};
             q.AddField<TStringField>(u"nome", 100).SetDisplayLabel(u"Nome do her\u00f3i");
         },
         u"qryAux: Type mismatch for field 'Nome do her\u00f3i', expecting: String actual: "
         u"WideString"},
        {[](TTestQuery& q) {
             q.RS.Columns = {{u"id", dtInt32}};
             q.AddField<TIntegerField>(u"id_conta");
         },
         u"qryAux: Field 'id_conta' not found"},
        {[](TTestQuery& q) {
             q.RS.Columns = {{u"hash", dtBytes, 16}};
             q.AddField<TBytesField>(u"hash", 8);
         },
         u"qryAux: Size mismatch for field 'hash', expecting: 8 actual: 16"},
        {[](TTestQuery& q) {
             q.RS.Columns = {{u"c", dtFixedChar, 3}};
         },
         u"qryAux: Data type is not supported"},
        {[](TTestQuery& q) {
             q.RS.Columns = {{u"x", dtXML}};
         },
         u"qryAux: Data type is not supported"},
        {[](TTestQuery& q) {
             q.RS.Columns = {{u"b", dtVariant}};
         },
         u"qryAux: Data type is not supported"},
    };
    // Each case uses a fresh query. After the failed Open, neither the query nor its store may
    // stay active, and no rows may remain.
    for (const auto& c : cases) {
        TTestQuery q;
        c.setUp(q);
        EXPECT_EQ(MessageOf([&] { q.Open(); }), c.message);
        EXPECT_FALSE(q.Active());
        EXPECT_FALSE(q.RS.Active()); // the query stays closed
        EXPECT_EQ(q.RecordCount(), 0);
    }

    TTestQuery q;
    FillNumbered(q.RS, 1);
    q.Open();
    EXPECT_EQ(MessageOf([&] { q.FieldByName(u"senha"); }), u"qryAux: Field 'senha' not found");
    // Fields can be added only while the data set is closed.
    EXPECT_EQ(MessageOf([&] { q.AddField<TIntegerField>(u"x"); }),
              u"qryAux: Cannot perform this operation on an open dataset");
}

TEST(MemDataSet, AFailedOpenLeavesNoDefaultFieldsBehind) {
    // The INT column's field is made before the variant column (no field class) fails; it must
    // not stay as if it were persistent and then be demanded of the next statement.
    TTestQuery q;
    q.RS.Columns = {{u"id", dtInt32}, {u"foto", dtVariant}};
    EXPECT_EQ(MessageOf([&] { q.Open(); }), u"qryAux: Data type is not supported");
    // The Integer field made before the failure is gone, so the next Open builds its fields from
    // the new columns only.
    EXPECT_EQ(q.FieldCount(), 0);
    q.RS.Columns = {{u"nome", dtExtString, 100}};
    q.RS.Rows = {{std::string("Talmorin")}};
    q.Open();
    ASSERT_EQ(q.FieldCount(), 1);
    EXPECT_EQ(q.FieldByName(u"nome").AsString(), u"Talmorin");
    q.Close();
    // Fields made by Open are dropped again on Close.
    EXPECT_EQ(q.FieldCount(), 0);
}

// Accepted: surrounding spaces, one leading sign, and empty text, which reads as 0. Rejected: two
// signs, a sign alone, trailing text, an inner space, and 2^63, one past the int64 limit.
TEST(MemDataSet, TextReadAsNumber) {
    struct Case {
        std::string text;
        std::optional<int64_t> value; // none: not a valid integer
    } cases[] = {
        {" 123 ", 123},
        {"+7", 7},
        {"-7", -7},
        {"", 0},
        {"+-7", {}},
        {"-+7", {}},
        {"--7", {}},
        {"+", {}},
        {"7x", {}},
        {"1 2", {}},
        {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", {}},
    };
    TTestQuery q;
    q.RS.Columns = {{u"txt", dtString, 30}};
    for (const auto& c : cases)
        q.RS.Rows.push_back({c.text});
    q.Open();
    for (const auto& c : cases) {
        TField& f = q.FieldByName(u"txt");
        if (c.value) {
            EXPECT_EQ(f.AsLargeInt(), *c.value) << c.text;
        } else {
            try {
                f.AsLargeInt();
                ADD_FAILURE() << c.text << " read as a number";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(),
                          u"'" + Utf8ToUtf16(c.text) + u"' is not a valid integer value");
            }
        }
        q.Next();
    }
    q.First();
    EXPECT_DOUBLE_EQ(q.FieldByName(u"txt").AsFloat(), 123.0);
    // From row 1, moving 4 reaches row 5, the fifth case.
    q.MoveBy(4); // "+-7"
    try {
        q.FieldByName(u"txt").AsFloat();
        ADD_FAILURE() << "+-7 read as a number";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"'+-7' is not a valid floating point value");
    }
}

TEST(MemDataSet, TypedFieldsOverOtherColumnTypes) {
    TTestQuery q;
    q.RS.Columns = {{u"b", dtBoolean},  {u"f", dtFloat},        {u"s", dtSingle},
                    {u"c", dtCurrency}, {u"d", dtDateTime},     {u"u8", dtUInt8},
                    {u"u32", dtUInt32}, {u"vb", dtVarBytes, 8}, {u"txt", dtString, 10},
                    {u"u64", dtUInt64}};
    // 45658.75 is a date value whose .75 of a day reads as 18:00. The u64 cell holds the int64 -1.
    q.RS.Rows = {{int64_t(1), 2.5, 0.25, 12.3456, 45658.75, int64_t(200), int64_t(4000000000LL),
                  std::string("\x01\x02\x03", 3), std::string(" 123 "), int64_t(-1)}};
    q.Open();
    EXPECT_TRUE(q.FieldByName(u"b").AsBoolean());
    EXPECT_EQ(q.FieldByName(u"b").AsString(), u"True");
    EXPECT_DOUBLE_EQ(q.FieldByName(u"f").AsFloat(), 2.5);
    EXPECT_EQ(q.FieldByName(u"f").AsString(), u"2.5");
    EXPECT_DOUBLE_EQ(q.FieldByName(u"s").AsFloat(), 0.25);
    EXPECT_DOUBLE_EQ(q.FieldByName(u"c").AsFloat(), 12.3456);
    EXPECT_EQ(q.FieldByName(u"d").AsString(), u"2025-01-01 18:00:00");
    EXPECT_EQ(q.FieldByName(u"u8").AsInteger(), 200);
    EXPECT_EQ(q.FieldByName(u"u32").AsLargeInt(), 4000000000LL);
    auto* vb = dynamic_cast<TVarBytesField*>(&q.FieldByName(u"vb"));
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(vb->AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(q.FieldByName(u"txt").AsInteger(), 123);
    // As LargeInt the bits read as -1; AsString reads them unsigned as 2^64 - 1 =
    // 18446744073709551615.
    EXPECT_EQ(q.FieldByName(u"u64").AsLargeInt(), -1); // the 64-bit pattern, as the map says
    EXPECT_EQ(q.FieldByName(u"u64").AsString(), u"18446744073709551615");
    // Reading a float column as a boolean throws instead of converting.
    EXPECT_THROW(q.FieldByName(u"f").AsBoolean(), EDatabaseError);
}

TEST(MemDataSet, FetchesOnDemandAndNotifiesViews) {
    TTestQuery q;
    FillNumbered(q.RS, 60);
    // Without fetching everything on open, Open reads one block of 25. MoveBy(40) to row 41 needs
    // 50 rows, and Last fetches the rest.
    q.RS.FetchAllOnOpen = false;
    std::vector<TDataEvent> events;
    const int id = q.AddListener([&](TDataEvent e) { events.push_back(e); });
    q.Open();
    EXPECT_EQ(q.RecordCount(), 25);
    EXPECT_EQ(q.MoveBy(40), 40);
    EXPECT_EQ(q.RecordCount(), 50);
    EXPECT_EQ(q.FieldByName(u"id_personagem").AsInteger(), 41);
    q.Last();
    EXPECT_EQ(q.RecordCount(), 60);
    EXPECT_EQ(q.RecNo(), 60);
    q.Close();
    ASSERT_GE(events.size(), 3u);
    // Closing fires deActiveChanged as the last event.
    EXPECT_EQ(events.back(), deActiveChanged);
    q.RemoveListener(id);
    const size_t seen = events.size();
    q.Open();
    // After RemoveListener, reopening adds no events.
    EXPECT_EQ(events.size(), seen);

    // A forward-only store keeps one block; the data set walks all rows through it.
    TTestQuery fwd;
    FillNumbered(fwd.RS, 60);
    fwd.RS.FetchAllOnOpen = false;
    fwd.RS.SetUniDirectional(true);
    fwd.Open();
    int n = 0;
    for (; !fwd.Eof(); fwd.Next()) {
        // An empty data set ends the walk rather than counting a row.
        if (fwd.IsEmpty()) break;
        ++n;
        EXPECT_EQ(fwd.FieldByName(u"id_personagem").AsInteger(), n);
    }
    EXPECT_EQ(n, 60);
    EXPECT_EQ(fwd.RecordCount(), 60);
    EXPECT_LE(fwd.RS.BlockManager().BlockCount(), 1);
    EXPECT_FALSE(fwd.IsEmpty()); // the last row stays current at the end
    EXPECT_EQ(fwd.FieldByName(u"id_personagem").AsInteger(), 60);
}

namespace rivalon {
namespace {

// When the rows fill whole blocks, the fetch after the last block finds nothing; a forward-only
// store keeps its last block then, so the last row stays current and readable.
TEST(TMemDataSet, ForwardOnlyKeepsTheLastRowWhenRowsFillWholeBlocks) {
    // Each count is a multiple of the 25-row block, so the last fetch returns nothing.
    for (const int rows : {25, 50, 75}) {
        SCOPED_TRACE(rows);
        TTestQuery q;
        FillNumbered(q.RS, rows);
        q.RS.FetchAllOnOpen = false;
        q.RS.SetUniDirectional(true);
        q.Open();
        int n = 0;
        for (; !q.Eof(); q.Next()) {
            ASSERT_FALSE(q.IsEmpty());
            ++n;
            EXPECT_EQ(q.FieldByName(u"id_personagem").AsInteger(), n);
        }
        EXPECT_EQ(n, rows);
        EXPECT_EQ(q.RecordCount(), rows);
        EXPECT_LE(q.RS.BlockManager().BlockCount(), 1);
        ASSERT_FALSE(q.IsEmpty());
        EXPECT_EQ(q.FieldByName(u"id_personagem").AsInteger(), rows);
        const std::string name = "Heroi " + std::to_string(rows);
        // Building u16string from the chars of name works here because the name is ASCII.
        EXPECT_EQ(q.FieldByName(u"nome").AsString(), std::u16string(name.begin(), name.end()));
    }
}

} // namespace
} // namespace rivalon

// Field look-up by name on results narrower and wider than the width at which the names are
// indexed, reopened on one data set with the other shape: every name found in any letter case,
// each to its own column, and none of the previous result's names left over.
TEST(MemDataSet, FieldLookUpAcrossWidthsAndReopens) {
    TTestQuery q;
    // The widths fall on both sides of 8 and change direction, so lookups are built for both
    // shapes over one data set.
    const int widths[] = {1, 7, 8, 9, 20, 3, 12, 8};
    int previous = 0;
    for (const int width : widths) {
        SCOPED_TRACE(width);
        q.RS.Columns.clear();
        Row row;
        for (int i = 0; i < width; ++i) {
            q.RS.Columns.push_back({u"Coluna" + Utf8ToUtf16(std::to_string(i)), dtInt32});
            // in_place_type stores 100 + i as an int64_t value, as the other tests do for integer
            // cells.
            row.emplace_back(std::in_place_type<int64_t>, 100 + i);
        }
        q.RS.Rows = {row};
        q.Open();
        for (int i = 0; i < width; ++i) {
            const std::u16string n = Utf8ToUtf16(std::to_string(i));
            ASSERT_NE(q.FindField(u"coluna" + n), nullptr);
            EXPECT_EQ(q.FindField(u"COLUNA" + n)->AsInteger(), 100 + i);
            EXPECT_EQ(q.FieldByName(u"Coluna" + n).AsInteger(), 100 + i);
        }
        // Names from a wider previous result must not survive the reopen.
        for (int i = width; i < previous; ++i)
            EXPECT_EQ(q.FindField(u"coluna" + Utf8ToUtf16(std::to_string(i))), nullptr);
        // A prefix of real names and the empty name match no field.
        EXPECT_EQ(q.FindField(u"coluna"), nullptr);
        EXPECT_EQ(q.FindField(u""), nullptr);
        q.Close();
        previous = width;
    }
}
