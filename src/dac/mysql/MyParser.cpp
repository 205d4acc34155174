/*
 * Gives the SQL lexer its MySQL behaviour by overriding TSQLParser hooks: the keyword table
 * searched, the characters that quote strings and identifiers, how a quoted run ends and where
 * inline comments start. InitParser runs the base setup and then points FKeywordLexems at a table
 * that joins the SQL keywords with the MySQL ones. TMyUniParser keeps all of this except the quote
 * roles, where the double quote moves from strings to identifiers.
 */
#include "dac/mysql/MyParser.h"

namespace rivalon {

const TLexemTable& TMyParser::MyKeywordLexems() {
    // Built on the first call and shared by every parser afterwards. The MySQL codes are added to
    // the entries of SQLKeywordLexems.
    static const TLexemTable table{SQLKeywordLexems(),
                                   {
                                       {u"ALTER", lxALTER},
                                       {u"CHARSET", lxCHARSET},
                                       {u"COLUMNS", lxCOLUMNS},
                                       {u"CREATE", lxCREATE},
                                       {u"CROSS", lxCROSS},
                                       {u"DELIMITER", lxDELIMITER},
                                       {u"DESCRIBE", lxDESCRIBE},
                                       {u"DISTINCTROW", lxDISTINCTROW},
                                       {u"ENGINES", lxENGINES},
                                       {u"EXPLAIN", lxEXPLAIN},
                                       {u"FORCE", lxFORCE},
                                       {u"FUNCTION", lxFUNCTION},
                                       {u"HANDLER", lxHANDLER},
                                       {u"IGNORE", lxIGNORE},
                                       {u"NATURAL", lxNATURAL},
                                       {u"PRIVILEGES", lxPRIVILEGES},
                                       {u"PROCEDURE", lxPROCEDURE},
                                       {u"PROCESSLIST", lxPROCESSLIST},
                                       {u"REPLACE", lxREPLACE},
                                       {u"SHOW", lxSHOW},
                                       {u"SLAVE", lxSLAVE},
                                       {u"STATUS", lxSTATUS},
                                       {u"STRAIGHT_JOIN", lxSTRAIGHT_JOIN},
                                       {u"TRIGGER", lxTRIGGER},
                                       {u"USE", lxUSE},
                                       {u"LOOP", lxLOOP},
                                       {u"REPEAT", lxREPEAT},
                                       {u"WHILE", lxWHILE},
                                   }};
    return table;
}

void TMyParser::InitParser() {
    TSQLParser::InitParser();
    // Assigned after the base setup, so this joined table is the one in place when lexing starts.
    FKeywordLexems = &MyKeywordLexems();
}

bool TMyParser::IsAlpha(char16_t c) const {
    return c != u'#' && TSQLParser::IsAlpha(c);
}

bool TMyParser::IsStringQuote(char16_t c) const {
    return c == u'\'' || c == u'"';
}

bool TMyParser::IsIdentQuote(char16_t c) const {
    return c == u'`';
}

std::size_t TMyParser::ToRightQuoteP(std::size_t pos, char16_t quote) const {
    // MySQL escapes with a back-slash inside '...' and "..." (whichever of the two the lexer
    // takes for strings); inside `...` a back-slash is an ordinary character, so an identifier
    // ending in one still ends at its back-quote.
    if (quote == u'`') return TSQLParser::ToRightQuoteP(pos, quote);
    const std::size_t len = FText.size();
    // A back-slash skips the character after it. For the text a\'b' from position 0: a moves to 1,
    // the back-slash jumps to 3 past the escaped quote, b moves to 4, and the quote at 4 is
    // returned. With no closing quote the result is len, even when a trailing back-slash steps pos
    // past len.
    while (pos < len) {
        const char16_t c = FText[pos];
        if (c == quote) return pos;
        pos += (c == u'\\') ? 2 : 1;
    }
    return len;
}

bool TMyParser::IsInlineComment(std::size_t pos) const {
    const std::size_t len = FText.size();
    if (pos >= len) return false;
    // "--" needs a third character, so "--" at the very end of the text, or "--1", is not a
    // comment.
    if (FText[pos] == u'#') return true;
    // The server takes "--" for a comment only when a blank follows it.
    return pos + 2 < len && FText[pos] == u'-' && FText[pos + 1] == u'-' && IsBlank(FText[pos + 2]);
}

bool TMyParser::IsInlineCommentLead(char16_t c) const {
    // Both possible first characters are reported here; IsInlineComment then decides whether a "-"
    // really starts a comment.
    return c == u'#' || c == u'-';
}

bool TMyParser::IsLabelSyntax(int code, int prevCode) {
    return prevCode == lcIdent &&
           (code == lxBEGIN || code == lxLOOP || code == lxREPEAT || code == lxWHILE);
}

bool TMyUniParser::IsStringQuote(char16_t c) const {
    // Only the single quote delimits strings here; the double quote joins the back-quote among the
    // identifier quotes.
    return c == u'\'';
}

bool TMyUniParser::IsIdentQuote(char16_t c) const {
    return c == u'"' || c == u'`';
}

} // namespace rivalon
