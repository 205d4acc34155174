#pragma once
// Helpers of the provider's db tests: a connection to the private server, statements with
// parameters, opened record sets and the hostile-text round trip.
#include "dac/mysql/MyClasses.h"
#include "platform/CodePage.h"
#include "support/TestDb.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace rivalon::test {

inline std::u16string U(const std::string& s) {
    return Utf8ToUtf16(s);
}

// A provider connection to the test database; `options` are property codes set before Connect.
inline std::unique_ptr<TMySQLConnection>
Open(const std::vector<std::pair<int, TVariant>>& options = {},
     const char* database = TestDb::kTestDatabase) {
    auto c = std::make_unique<TMySQLConnection>();
    c->SetProp(prUsername, U(TestDb::kUser));
    c->SetProp(prPassword, U(TestDb::kPassword));
    c->SetProp(prServer, U(TestDb::kHost));
    c->SetProp(prPort, TestDb::port());
    c->SetProp(prDatabase, U(database));
    c->SetProp(prCheckPrecision, true);
    for (const auto& [code, value] : options)
        c->SetProp(code, value);
    c->Connect(u"");
    return c;
}

// Sets every occurrence of a parameter name.
inline void SetParam(TCRCommand& command, std::u16string_view name, const TVariant& value,
                     uint16_t dataType) {
    bool found = false;
    for (const auto& p : command.Params())
        if (p->GetName() == name) {
            p->SetDataType(dataType);
            p->SetValue(value);
            found = true;
        }
    ASSERT_TRUE(found) << Utf16ToUtf8(name);
}

using TParams = std::vector<std::tuple<std::u16string, TVariant, uint16_t>>;

inline void Exec(TMySQLConnection& c, const std::u16string& sql, const TParams& params = {}) {
    TMySQLCommand command;
    command.SetConnection(&c);
    command.SetSQL(sql);
    for (const auto& [name, value, type] : params)
        SetParam(command, name, value, type);
    command.Execute();
}

// A record set over `sql`, opened.
struct Query {
    TMySQLRecordSet rs;
    Query(TMySQLConnection& c, const std::u16string& sql, const TParams& params = {}) {
        rs.SetConnection(&c);
        rs.SetSQL(sql);
        for (const auto& [name, value, type] : params)
            SetParam(*rs.GetCommand(), name, value, type);
        rs.Open();
    }
    ~Query() {
        try {
            rs.Close();
        } catch (...) {
        }
    }
    std::vector<TItemHeader*> Rows() const {
        std::vector<TItemHeader*> rows;
        for (TItemHeader* i = rs.FirstItem(); i; i = TMemData::NextItem(i))
            rows.push_back(i);
        return rows;
    }
    // The value bytes of a column in a row; "<null>" for NULL.
    std::string Text(std::size_t row, int col) const {
        std::string out;
        if (!rs.GetField(rs.Field(col), rs.RecordOf(Rows().at(row)), out)) return "<null>";
        return out;
    }
    int64_t Int(std::size_t row, int col) const {
        int64_t v = 0;
        EXPECT_TRUE(rs.GetInteger(rs.Field(col), rs.RecordOf(Rows().at(row)), v));
        return v;
    }
    double Float(std::size_t row, int col) const {
        std::string bytes = Text(row, col);
        double d = 0;
        EXPECT_GE(bytes.size(), sizeof d);
        std::memcpy(&d, bytes.data(), sizeof d);
        return d;
    }
};

inline const std::vector<std::string>& HostileTexts() {
    static const std::vector<std::string> texts = {
        "'",
        "\"",
        "\\",
        "\\'",
        "'\\",
        "\\\\'",
        "a' OR '1'='1",
        "x'); DROP TABLE p_hostile; --",
        std::string("nul\0byte", 8),
        "cr\rlf\n",
        "ctrl\x1Az",
        "100%",
        "a_b",
        "-- c",
        "/* c */",
        "\xC3\xA7\xC3\xA3o \xE2\x82\xAC",
        "\\\"'\\n",
        "'; SELECT SLEEP(5); #",
    };
    return texts;
}

// The hostile texts and 4-byte characters, for a utf8mb4 session.
inline std::vector<std::string> HostileTextsWithFourByteCharacters() {
    std::vector<std::string> texts = HostileTexts();
    texts.push_back("\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E'");
    texts.push_back("\\\xF0\x9F\x98\x80\\'");
    return texts;
}

// Each text goes in as a parameter and comes back byte for byte, found by itself as a parameter;
// no statement but the game's own ran (the row count).
inline void HostileRoundTrip(TMySQLConnection& c, const std::vector<std::string>& texts) {
    Exec(c, u"DROP TABLE IF EXISTS p_hostile");
    Exec(c, u"CREATE TEMPORARY TABLE p_hostile (id INT, t VARCHAR(100)) CHARACTER SET utf8mb4");
    for (std::size_t i = 0; i < texts.size(); ++i)
        Exec(c, u"INSERT INTO p_hostile (id, t) VALUES (:id, :t)",
             {{u"id", static_cast<int32_t>(i), dtInt32}, {u"t", U(texts[i]), dtWideString}});
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Query q(c, u"SELECT t, id FROM p_hostile WHERE t = :t",
                {{u"t", U(texts[i]), dtWideString}});
        ASSERT_EQ(q.rs.GetRecordCount(), 1) << i;
        EXPECT_EQ(q.Text(0, 0), texts[i]) << i;
        EXPECT_EQ(q.Int(0, 1), static_cast<int64_t>(i));
    }
    Query all(c, u"SELECT count(1) FROM p_hostile");
    EXPECT_EQ(all.Int(0, 0), static_cast<int64_t>(texts.size()));
}

} // namespace rivalon::test
