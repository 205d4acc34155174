// Row and column-definition decoding over byte fixtures.
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlResultSet.h"
#include "support/Bytes.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace rivalon;
using namespace rivalon::test;

namespace {

int ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EMySqlException& e) {
        return e.ErrorCode();
    }
    return -1;
}

std::string View(const TMySqlBinds& b, std::size_t i) {
    return std::string(reinterpret_cast<const char*>(b.Buffer) + b.Items[i].Offset,
                       b.Items[i].Length);
}

} // namespace

TEST(FetchFields, LocatesValuesWithoutCopying) {
    const std::string big(300, 'x');
    const std::string mid(70000, 'y');
    // Byte by byte: 0x01 and "1", so item 0 starts at offset 1; 0xFB for NULL at offset 2; a zero
    // length at offset 3 for the empty but non-NULL value; then the 300-byte value with its prefix
    // at offset 4; then the 70000-byte one.
    const std::string row = LenStr("1") + "\xFB" + LenStr("") + LenStr(big) + LenStr(mid);
    TMySqlBinds binds(5);
    FetchFields(BytePtr(row), row.size(), &binds);
    EXPECT_EQ(binds.Buffer, BytePtr(row));
    EXPECT_EQ(binds.BufferLength, row.size());
    EXPECT_EQ(View(binds, 0), "1");
    EXPECT_EQ(binds.Items[0].Offset, 1u);
    EXPECT_TRUE(binds.Items[1].IsNull);
    // A NULL value occupies only its marker byte, so it is located at offset 0 with length 0, not
    // at the marker's position.
    EXPECT_EQ(binds.Items[1].Offset, 0u);
    EXPECT_EQ(binds.Items[1].Length, 0u);
    EXPECT_FALSE(binds.Items[2].IsNull);
    // An empty string differs from NULL only by IsNull; its length is 0 all the same.
    EXPECT_EQ(binds.Items[2].Length, 0u);
    // A value longer than 250 bytes starts with 0xFC, one past 65535 with 0xFD.
    EXPECT_EQ(row[4], '\xFC');
    EXPECT_EQ(View(binds, 3), big);
    EXPECT_EQ(View(binds, 4), mid);
}

TEST(FetchFields, EightByteLength) {
    std::string row = "\xFE";
    const std::uint64_t n = 0x1000000; // the first length that needs the 8-byte form
    row += LittleEndian(n, 8);
    // A single 16 MiB value, so the fixture really holds every byte the 8-byte length announces.
    row.append(n, 'z');
    TMySqlBinds binds(1);
    FetchFields(BytePtr(row), row.size(), &binds);
    // Offset 9 is the 0xFE marker plus the eight length bytes.
    EXPECT_EQ(binds.Items[0].Offset, 9u);
    EXPECT_EQ(binds.Items[0].Length, n);
}

TEST(FetchFields, MalformedRowsAreRefused) {
    // Three values: "abc" with a one-byte length, a NULL marker, and 300 bytes whose 0xFC prefix
    // carries the little-endian length 0x012C = 300, for 4 + 1 + 3 + 300 = 308 bytes in all.
    const std::string good = LenStr("abc") + "\xFB" + "\xFC\x2C\x01" + std::string(300, 'q');
    // Every truncation of a valid row is short of its fields.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        TMySqlBinds binds(3);
        EXPECT_EQ(ErrorOf([&] { FetchFields(BytePtr(good), cut, &binds); }), CR_MALFORMED_PACKET)
            << "cut at " << cut;
    }
    // Each case pairs a row with the column count the binds are sized for; a row is malformed only
    // relative to that count, which is why the last two cases differ from a valid row by one
    // column or one byte.
    struct Case {
        const char* what;
        std::string row;
        std::size_t columns;
    } cases[] = {
        {"invalid prefix 0xFF", std::string("\xFF", 1), 1},
        {"length past the end",
         std::string("\x05"
                     "ab",
                     3),
         1},
        {"8-byte length past the end",
         std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"
                     "a",
                     10),
         1},
        {"bytes after the last value",
         std::string("\x01"
                     "a"
                     "x",
                     3),
         1},
        {"fewer values than columns",
         std::string("\x01"
                     "a",
                     2),
         2},
    };
    for (const Case& c : cases) {
        TMySqlBinds binds(c.columns);
        EXPECT_EQ(ErrorOf([&] { FetchFields(BytePtr(c.row), c.row.size(), &binds); }),
                  CR_MALFORMED_PACKET)
            << c.what;
    }
    const std::string one = LenStr("a");
    // A null binds pointer gets CR_NULL_POINTER, kept apart from the malformed-packet code,
    // although the row itself is valid.
    EXPECT_EQ(ErrorOf([&] { FetchFields(BytePtr(one), one.size(), nullptr); }), CR_NULL_POINTER);
}

// Binary-protocol rows: a NULL bitmap marks absent columns, fixed-size types take their width from
// MyType, and only the string column carries a length prefix.
TEST(FetchPreparedFields, BitmapFixedAndLengthEncodedValues) {
    std::vector<TMySqlFieldInfo> fields(4);
    fields[0].MyType = MYSQL_TYPE_TINY;
    fields[1].MyType = MYSQL_TYPE_LONGLONG;
    fields[2].MyType = MYSQL_TYPE_VAR_STRING;
    fields[3].MyType = MYSQL_TYPE_LONG;
    // Header 0x00, bitmap (4 + 9) / 8 = 1 byte: column 3 NULL is bit 5.
    std::string row("\x00\x20", 2);
    row += '\x07';
    row += std::string("\x2A\x00\x00\x00\x00\x00\x00\x00", 8);
    row += LenStr("hey");
    TMySqlBinds binds(4);
    FetchPreparedFields(BytePtr(row), row.size(), fields, &binds);
    EXPECT_EQ(binds.Items[0].Offset, 2u);
    EXPECT_EQ(binds.Items[0].Length, 1u);
    EXPECT_EQ(binds.Items[1].Offset, 3u);
    EXPECT_EQ(binds.Items[1].Length, 8u);
    EXPECT_EQ(View(binds, 2), "hey");
    EXPECT_TRUE(binds.Items[3].IsNull);
    // Every prefix is refused, including those ending right after the bitmap or after a fixed
    // value: all non-NULL columns must be present.
    for (std::size_t cut = 0; cut < row.size(); ++cut)
        EXPECT_EQ(ErrorOf([&] { FetchPreparedFields(BytePtr(row), cut, fields, &binds); }),
                  CR_MALFORMED_PACKET);
}

namespace {

// Builds a protocol 4.1 column definition: six length-encoded strings (catalog, schema, table
// alias, original table, name, original name) followed by the fixed block.
std::string Definition41(const std::string& name, std::uint16_t charset, std::uint32_t length,
                         std::uint8_t type, std::uint16_t flags, std::uint8_t decimals) {
    std::string d = LenStr("def") + LenStr("rivalon_test") + LenStr("t_alias") + LenStr("t") +
                    LenStr(name) + LenStr(name + "_org");
    // 0x0C is the fixed block's length: 2 charset + 4 length + 1 type + 2 flags + 1 decimals + 2
    // filler = 12 bytes.
    d += '\x0C';
    d += LittleEndian(charset, 2) + LittleEndian(length, 4);
    d += static_cast<char>(type);
    d += LittleEndian(flags, 2);
    d += static_cast<char>(decimals);
    d += std::string(2, '\0');
    return d;
}

} // namespace

TEST(MySqlFieldInfo, Protocol41Definition) {
    const std::string d = Definition41("id", 63, 11, MYSQL_TYPE_LONG, 0x4203, 0);
    const TMySqlFieldInfo f = MySqlFieldInfo(BytePtr(d), d.size(), true, true);
    EXPECT_EQ(f.Database, "rivalon_test");
    EXPECT_EQ(f.Table, "t_alias");
    EXPECT_EQ(f.OrgTable, "t");
    EXPECT_EQ(f.Name, "id");
    EXPECT_EQ(f.OrgName, "id_org");
    EXPECT_EQ(f.CharsetNr, 63);
    EXPECT_EQ(f.Length, 11u);
    EXPECT_EQ(f.MyType, MYSQL_TYPE_LONG);
    // NUM_FLAG is added on top of the flags sent for a LONG column; IsNumField, tested next,
    // decides when.
    EXPECT_EQ(f.Flags, 0x4203u | NUM_FLAG);
    EXPECT_EQ(f.Scale, 0);
    EXPECT_EQ(f.MaxLength, 0);
    EXPECT_TRUE(f.DefaultValue.empty());

    // A 16-bit flags field with its top bit set stays within 16 bits.
    const std::string v = Definition41("s", 45, 400, MYSQL_TYPE_VAR_STRING, 0x8001, 0);
    EXPECT_EQ(MySqlFieldInfo(BytePtr(v), v.size(), true, true).Flags, 0x8001u);
    const std::string dec = Definition41("d", 63, 12, MYSQL_TYPE_NEWDECIMAL, 0, 2);
    EXPECT_EQ(MySqlFieldInfo(BytePtr(dec), dec.size(), true, true).Scale, 2);

    // Cuts that lose only the two trailing filler bytes are left out of the check; every shorter
    // definition must be refused.
    for (std::size_t cut = 0; cut + 2 < d.size(); ++cut)
        EXPECT_EQ(ErrorOf([&] { MySqlFieldInfo(BytePtr(d), cut, true, true); }),
                  CR_MALFORMED_PACKET)
            << "cut at " << cut;
}

// IsNumField decides by type, except TIMESTAMP, which in this table counts as numeric only at
// display lengths 14 and 8, not at 19.
TEST(MySqlFieldInfo, NumericMark) {
    struct Case {
        std::uint8_t type;
        std::uint32_t length;
        bool numeric;
    } cases[] = {
        {MYSQL_TYPE_DECIMAL, 10, true},    {MYSQL_TYPE_TINY, 4, true},
        {MYSQL_TYPE_INT24, 9, true},       {MYSQL_TYPE_LONGLONG, 20, true},
        {MYSQL_TYPE_TIMESTAMP, 19, false}, {MYSQL_TYPE_TIMESTAMP, 14, true},
        {MYSQL_TYPE_TIMESTAMP, 8, true},   {MYSQL_TYPE_YEAR, 4, true},
        {MYSQL_TYPE_DATE, 10, false},      {MYSQL_TYPE_VAR_STRING, 80, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNumField(c.type, c.length), c.numeric) << int(c.type);
}

TEST(MySqlFieldInfo, OldProtocolDefinition) {
    // The old layout is a run of length-encoded strings: table, name, a three-byte length (0x0B =
    // 11), a one-byte type, then flags and decimals together.
    std::string d = LenStr("tbl") + LenStr("col") + LenStr(std::string("\x0B\x00\x00", 3)) +
                    LenStr(std::string("\xFD", 1));
    const std::string longFlags = d + LenStr(std::string("\x01\x02\x03", 3));
    // With the fourth argument true, the last string is read as two flags bytes, low byte first
    // (0x0201), and one scale byte (3).
    TMySqlFieldInfo f = MySqlFieldInfo(BytePtr(longFlags), longFlags.size(), false, true);
    EXPECT_EQ(f.Table, "tbl");
    // Fields missing from the old layout are filled in or left empty: OrgTable repeats Table,
    // OrgName and Database stay empty, and the character set number is 0.
    EXPECT_EQ(f.OrgTable, "tbl");
    EXPECT_EQ(f.Name, "col");
    EXPECT_TRUE(f.OrgName.empty());
    EXPECT_TRUE(f.Database.empty());
    EXPECT_EQ(f.CharsetNr, 0);
    EXPECT_EQ(f.Length, 11u);
    EXPECT_EQ(f.MyType, MYSQL_TYPE_VAR_STRING);
    EXPECT_EQ(f.Flags, 0x0201u);
    EXPECT_EQ(f.Scale, 3);
    const std::string shortFlags = d + LenStr(std::string("\x01\x03", 2));
    // With false the flags are one byte, so 0x01, followed by the scale 3.
    f = MySqlFieldInfo(BytePtr(shortFlags), shortFlags.size(), false, false);
    EXPECT_EQ(f.Flags, 0x01u);
    EXPECT_EQ(f.Scale, 3);
    // Expecting two flag bytes where the string holds only two bytes in all leaves the scale
    // missing, which is malformed.
    EXPECT_EQ(ErrorOf([&] { MySqlFieldInfo(BytePtr(shortFlags), shortFlags.size(), false, true); }),
              CR_MALFORMED_PACKET);
}
