/*
 * Scans SQL text lexeme by lexeme with a parser made by the caller's parserClass, to rewrite colon
 * markers and to find the statement kind. ScanSQLMarkers copies the source verbatim in slices
 * between colons and hands each colon to ScanMarker. ScanMarker either copies the colon back as
 * written or reads a marker name and lets hooks.Replace append its substitute. Meanwhile the
 * keywords passed refine `kind`. ScanSQLType reads without blanks and decides from the first
 * keyword, looking further only for RETURNING or a top-level INTO or FROM.
 */
#include "dac/common/CRSqlScan.h"

#include <cstddef>

namespace rivalon {

TSQLInfo::~TSQLInfo() = default;

namespace {

// One marker after its colon. Appends to `out`; returns the code of the last lexeme taken.
// `colon` is the 0-based offset of the colon in the parser's text.
int ScanMarker(TParser& parser, std::size_t colon, std::u16string& out, const TSQLInfo& info,
               const TSQLMarkerHooks& hooks, int prevCode) {
    // codeB is the lexeme after an optional '@', so ':@name' and ':name' are both read as markers.
    const int codeA = parser.GetNext();
    const bool at = codeA == lxAt;
    const int codeB = at ? parser.GetNext() : codeA;

    // A name may be an identifier, a number or any code from lxSQLFirst up; a blank (kept by the
    // caller's parser) or a sign such as '=' makes the colon plain text.
    const bool nameLike = codeB == lcIdent || codeB == lcNumber || codeB >= lxSQLFirst;
    // An empty IsLabel skips the label check.
    if (!nameLike || (hooks.IsLabel && hooks.IsLabel(codeB, prevCode))) {
        // Not a marker: the colon and what follows stay byte for byte as written ("::", ":=",
        // ": x", labels), comments and letter case included.
        out.append(parser.Text(), colon, parser.CurrPos() - colon);
        return codeB;
    }

    // ReadMarkerName gets the dialect's quotes so that a quoted name can be read; it leaves the
    // parser after the name, where the caller resumes copying.
    std::u16string name;
    const int lastCode =
        ReadMarkerName(parser, codeB, at, info.LeftQuote(), info.RightQuote(), name);
    hooks.Replace(name, out);
    return lastCode;
}

} // namespace

std::u16string ScanSQLMarkers(const std::u16string& sql, TParserClass parserClass,
                              const TSQLInfo& info, const TSQLMarkerHooks& hooks,
                              TParsedSQLType& kind) {
    std::u16string out;
    // Room for replacements longer than their markers: 100 chars reserve 150.
    out.reserve(sql.size() + sql.size() / 2);
    const auto parser = parserClass(sql);
    // Blanks come back as lexemes, so a colon followed by a space is no marker.
    parser->SetOmitBlank(false);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);
    parser->SetDecSeparator(u'.');

    // Offset of the first char not yet copied to `out`.
    std::size_t copyFrom = 0; // 0-based
    int prevCode = lcEnd;
    for (;;) {
        const int code = parser->GetNext();
        if (code == lcEnd) break;
        if (code == lxColon) {
            // LexemPos counts from 1, hence the -1.
            const std::size_t colon = parser->LexemPos() - 1;
            out.append(sql, copyFrom, colon - copyFrom);
            // The marker's last lexeme becomes prevCode for the next label check.
            prevCode = ScanMarker(*parser, colon, out, info, hooks, prevCode);
            copyFrom = parser->CurrPos();
            continue;
        }
        // Only a caller passing qtUnknown gets detection; non-keywords (blanks, brackets) leave it
        // unknown, so the first matching keyword decides.
        if (kind == qtUnknown) {
            switch (code) {
            case lxDELETE:
                kind = qtDelete;
                break;
            case lxINSERT:
                kind = qtInsert;
                break;
            case lxSELECT:
            case lxWITH:
                kind = qtSelect;
                break;
            case lxUPDATE:
                kind = qtUpdate;
                break;
            default:
                if (info.IsCursorSQLType(code)) kind = qtCursor;
            }
        } else if (code == lxRETURNING && info.DetectReturningSQLType()) {
            if (kind == qtInsert)
                kind = qtInsertReturning;
            else if (kind == qtUpdate)
                kind = qtUpdateReturning;
        }
        prevCode = code;
    }
    // The tail after the last marker, or the whole text when there was none.
    out.append(sql, copyFrom, std::u16string::npos);
    return out;
}

TParsedSQLType ScanSQLType(const std::u16string& sql, TParserClass parserClass,
                           const TSQLInfo& info) {
    const auto parser = parserClass(sql);
    // Blanks are omitted so that the first lexeme is the first keyword.
    parser->SetOmitBlank(true);
    parser->SetOmitComment(true);

    auto followedByReturning = [&] {
        for (int code; (code = parser->GetNext()) != lcEnd;)
            if (code == lxRETURNING) return true;
        return false;
    };

    const int first = parser->GetNext();
    switch (first) {
    case lxDELETE:
        return qtDelete;
    case lxINSERT:
        // The && short-circuits: without dialect support the rest is never scanned.
        return info.DetectReturningSQLType() && followedByReturning() ? qtInsertReturning
                                                                      : qtInsert;
    case lxUPDATE:
        return info.DetectReturningSQLType() && followedByReturning() ? qtUpdateReturning
                                                                      : qtUpdate;
    case lxWITH:
        return qtSelect;
    case lxSELECT: {
        // Bracket depth hides subqueries. "SELECT a INTO x FROM t" gives qtSelectInto, "SELECT a
        // FROM t" gives qtSelect, "SELECT f(1)" gives qtSelectProc.
        int depth = 0;
        bool fromFirst = false;
        for (int code; (code = parser->GetNext()) != lcEnd;) {
            if (code == lxLeftBracket) {
                ++depth;
            } else if (code == lxRightBracket) {
                // An unmatched ')' never drives depth below 0.
                if (depth > 0) --depth;
            } else if (depth == 0 && code == lxINTO) {
                return qtSelectInto;
            } else if (depth == 0 && code == lxFROM && !fromFirst) {
                fromFirst = true;
            }
        }
        return fromFirst ? qtSelect : qtSelectProc;
    }
    default:
        return info.IsCursorSQLType(first) ? qtCursor : qtUnknown;
    }
}

} // namespace rivalon
