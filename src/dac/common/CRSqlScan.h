#pragma once
#include "dac/common/CRParser.h"

#include <functional>
#include <string>

namespace rivalon {

// The statement kind a scan finds.
enum TParsedSQLType : int {
    qtUnparsed = 0,
    qtUnknown = 1,
    qtSelect = 2,
    qtCursor = 3,
    qtInsert = 4,
    qtUpdate = 5,
    qtDelete = 6,
    qtInsertReturning = 7,
    qtUpdateReturning = 8,
    qtExecuteBlock = 9,
    qtCreate = 10,
    qtDrop = 11,
    qtCallProc = 12,
    qtSelectProc = 13,
    qtSelectInto = 14
};

// What a provider says about its SQL dialect to the provider-neutral parse.
class TSQLInfo {
public:
    virtual ~TSQLInfo();
    virtual char16_t LeftQuote() const { return u'"'; }
    virtual char16_t RightQuote() const { return u'"'; }
    // Whether a statement starting with the keyword of this code opens a cursor.
    virtual bool IsCursorSQLType(int /*code*/) const { return false; }
    // Whether INSERT/UPDATE ... RETURNING statements are told apart.
    virtual bool DetectReturningSQLType() const { return false; }
};

// What the marker scan asks of the command it scans for.
struct TSQLMarkerHooks {
    // Whether the colon before the lexeme of `code` belongs to a block label (`prevCode` is the
    // lexeme before the colon); such colons are no markers.
    std::function<bool(int code, int prevCode)> IsLabel;
    // Appends the replacement of the marker `name` to `out`.
    std::function<void(const std::u16string& name, std::u16string& out)> Replace;
};

// The text with every ":name" marker (comments dropped, quoted texts kept) replaced by what
// hooks.Replace appends. `kind` is refined from qtUnknown as the statement's keywords pass: the
// first one names the kind, a later RETURNING marks INSERT/UPDATE ... RETURNING when the dialect
// tells them apart.
std::u16string ScanSQLMarkers(const std::u16string& sql, TParserClass parserClass,
                              const TSQLInfo& info, const TSQLMarkerHooks& hooks,
                              TParsedSQLType& kind);

// The kind of a statement from its first keyword (and, for SELECT, whether a top-level INTO
// or FROM follows).
TParsedSQLType ScanSQLType(const std::u16string& sql, TParserClass parserClass,
                           const TSQLInfo& info);

} // namespace rivalon
