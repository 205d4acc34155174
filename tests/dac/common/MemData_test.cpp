/*
 * Exercises the in-memory record store end to end: field slot sizes, row layout, block-wise
 * fetching, value encoding, the string heap and the block manager. Rows reach TMemData through
 * TTestRecordSet, whose FetchBlock writes up to FFetchRows rows into each block. The fetch tests
 * check which blocks, item links and heap buffers TMemData keeps or gives back after success,
 * failure, reopening and uni-directional fetching. The heap and block-manager tests call
 * TStringHeap and TBlockManager directly, including two seeded random workloads that are checked
 * against a model of what should still be live.
 */
#include "TestRecordSet.h"
#include "dac/common/MemData.h"
#include "support/Random.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>

using namespace rivalon;
using namespace rivalon::test;

namespace {

// Reads a column of one item as text and ignores GetField's result, so a NULL comes back as an
// empty string (GetField clears its output, as NullsInlineAndOutOfLineTexts checks).
std::string Text(const TMemData& d, int column, const TItemHeader* item) {
    std::string v;
    d.GetField(d.Field(column), d.RecordOf(item), v);
    return v;
}

// v starts at -1, a value none of the numbered rows hold, so a read that does not set it shows up
// in the comparison.
int64_t Int(const TMemData& d, int column, const TItemHeader* item) {
    int64_t v = -1;
    d.GetInteger(d.Field(column), d.RecordOf(item), v);
    return v;
}

} // namespace

// Each case gives the slot size for a type and length, and whether the slot starts with a two-byte
// length word. For example, dtString 20 takes 2 + 20 + 1 zero byte = 23, and dtWideString 20 takes
// 2 + 40 + 2 = 44. Out-of-line types take 6 whatever the length: the length word plus a heap
// reference. dtBytes 16 takes 2 + 16, with no terminator.
TEST(FieldDesc, BufferSizesAndValueLengths) {
    struct Case {
        uint16_t type;
        uint16_t length;
        int size;
        bool valueLen;
    } cases[] = {
        {dtString, 20, 23, true},
        {dtString, 0, 3, true},
        {dtWideString, 20, 44, true},
        {dtExtString, 100, 6, true},
        {dtExtWideString, 100, 6, true},
        {dtExtVarBytes, 300, 6, true},
        {dtBytes, 16, 18, true},
        {dtVarBytes, 16, 18, true},
        {dtFixedChar, 10, 13, true},
        {dtFixedWideChar, 10, 24, true},
        {dtInt8, 0, 2, false},
        {dtInt16, 0, 2, false},
        {dtUInt8, 0, 2, false},
        {dtUInt16, 0, 2, false},
        {dtBoolean, 0, 2, false},
        {dtInt32, 0, 4, false},
        {dtUInt32, 0, 4, false},
        {dtSingle, 0, 4, false},
        {dtInt64, 0, 8, false},
        {dtUInt64, 0, 8, false},
        {dtFloat, 0, 8, false},
        {dtCurrency, 0, 8, false},
        {dtBCD, 0, 8, false},
        {dtDate, 0, 8, false},
        {dtTime, 0, 8, false},
        {dtDateTime, 0, 8, false},
        {dtExtended, 0, 10, false},
        {dtSQLTimeStamp, 0, 16, false},
        {dtSQLTimeStampOffset, 0, 20, false},
        {dtFMTBCD, 0, 34, false},
        {dtGuid, 38, 41, true},
        {dtBlob, 0, 4, false},
        {dtMemo, 0, 4, false},
        {dtObject, 0, 4, false},
    };
    for (const auto& c : cases) {
        TFieldDesc fd;
        fd.SetDataType(c.type);
        fd.SetLength(c.length);
        EXPECT_EQ(fd.Size(), c.size) << "type " << c.type;
        EXPECT_EQ(fd.HasValueLen(), c.valueLen) << "type " << c.type;
        fd.SetOffset(10);
        // With a length word the value starts two bytes after the slot offset, so offset 10 gives
        // data at 12; fixed-size types read from the offset itself.
        EXPECT_EQ(fd.DataOffset(), c.valueLen ? 12 : 10) << "type " << c.type;
    }
    TFieldDesc blob;
    blob.SetDataType(dtBlob);
    // A blob counts as complex, while an out-of-line string counts as external but not complex.
    EXPECT_TRUE(blob.IsBlob());
    EXPECT_TRUE(blob.IsComplex());
    TFieldDesc ext;
    ext.SetDataType(dtExtString);
    EXPECT_FALSE(ext.IsComplex());
    EXPECT_TRUE(ext.IsExternal());
}

TEST(RecordLayout, GameRowAndEvenWideOffset) {
    // The game's row: INT, VARCHAR(100) kept out of line, COUNT.
    TTestRecordSet rs;
    // Zero rows are enough, because the layout depends on the columns alone.
    FillNumbered(rs, 0);
    rs.Open();
    EXPECT_EQ(rs.Field(0).Offset(), 0);
    EXPECT_EQ(rs.Field(1).Offset(), 4);
    // Column 1 starts at 4, after the 4-byte INT. Its length word fills bytes 4..5 and the heap
    // reference 6..9, so the INT64 starts at 10 and the data ends at 18.
    EXPECT_EQ(rs.Field(1).DataOffset(), 6);
    EXPECT_EQ(rs.Field(1).Size(), 6);
    EXPECT_EQ(rs.Field(2).Offset(), 10);
    EXPECT_EQ(rs.DataSize(), 18);
    EXPECT_EQ(rs.RecordSize(), 22); // 18 + 3 null bytes, rounded up to even
    rs.Close();

    // A wide string after a column of odd size starts one byte later, on an even offset.
    TTestRecordSet odd;
    odd.Columns = {
        {u"sigla", dtString, 2}, {u"nome", dtWideString, 10}, {u"extra", dtWideString, 3}};
    odd.Open();
    // dtString 2 takes 2 + 2 + 1 = 5 bytes, an odd size, so the next wide column moves from 5 up
    // to 6.
    EXPECT_EQ(odd.Field(0).Size(), 5);
    EXPECT_EQ(odd.Field(1).Offset(), 6);
    EXPECT_EQ(odd.Field(1).DataOffset(), 8);
    // dtWideString 10 takes 2 + 20 + 2 = 24, so the third column starts at 30. dtWideString 3
    // takes 2 + 6 + 2 = 10, ending the data at 40; three null bytes give 43, rounded up to 44.
    EXPECT_EQ(odd.Field(2).Offset(), 6 + 24);
    EXPECT_EQ(odd.DataSize(), 6 + 24 + 10);
    EXPECT_EQ(odd.RecordSize(), 40 + 4);

    // A one-byte value (BINARY(1): length word and the byte) before a wide string.
    TTestRecordSet one;
    one.Columns = {{u"flag", dtBytes, 1}, {u"nome", dtWideString, 4}};
    one.Open();
    // BINARY(1) takes 3 bytes, so the wide column moves from 3 to 4.
    EXPECT_EQ(one.Field(0).Size(), 3);
    EXPECT_EQ(one.Field(1).Offset(), 4);
    EXPECT_EQ(one.Field(1).Offset() % 2, 0);

    // An 8-bit text keeps the running offset as it is.
    TTestRecordSet narrow;
    narrow.Columns = {{u"sigla", dtString, 2}, {u"nome", dtString, 10}};
    narrow.Open();
    EXPECT_EQ(narrow.Field(1).Offset(), 5);
    // Offset 5 plus 2 + 10 + 1 = 13 gives 18 data bytes; two null bytes make 20, which is already
    // even.
    EXPECT_EQ(narrow.RecordSize(), 5 + 13 + 2);
}

TEST(BlockFetch, SixtyRowsInThreeBlocksInServerOrder) {
    TTestRecordSet rs;
    // With 25 rows per block, as BlockRows shows, 60 rows fill 25, 25 and 10. Because 10 is below
    // 25, FetchBlock marks the end and no fourth call is made.
    FillNumbered(rs, 60);
    rs.Open();
    EXPECT_EQ(rs.GetRecordCount(), 60);
    EXPECT_EQ(rs.BlockRows, (std::vector<int>{25, 25, 10})); // no fourth block asked for
    const TBlockManager& bm = rs.BlockManager();
    ASSERT_EQ(bm.BlockCount(), 3);
    // Newest block first: it holds the last 10 rows; its other 15 slots wait on the free list.
    const TBlockHeader* newest = bm.FirstBlock();
    EXPECT_EQ(newest->ItemCount, 25);
    EXPECT_EQ(newest->UsedItems, 10);
    EXPECT_EQ(newest->Next->UsedItems, 25);
    EXPECT_EQ(newest->Next->Next->UsedItems, 25);
    EXPECT_EQ(bm.FreeCount(), 15);
    // The block list runs from newest to oldest, while the item chain runs from oldest to newest,
    // so the first item sits in the oldest block.
    EXPECT_EQ(rs.LastItem()->Block, newest);
    EXPECT_EQ(rs.FirstItem()->Block, newest->Next->Next);

    // Walks the chain from first to last. Order numbers must run 1..60 without gaps, every item
    // must be used and unmodified, and each value read back must match what FillNumbered wrote.
    int n = 0;
    for (const TItemHeader* i = rs.FirstItem(); i; i = i->Next) {
        ++n;
        EXPECT_EQ(i->Order, n);
        EXPECT_EQ(i->Flag, flUsed);
        EXPECT_EQ(i->Status, isUnmodified);
        EXPECT_EQ(Int(rs, 0, i), n);
        EXPECT_EQ(Text(rs, 1, i), "Heroi " + std::to_string(n));
        // 60 * 10^12 fits an int64 but not an int32, so this checks the whole 8-byte slot.
        EXPECT_EQ(Int(rs, 2, i), int64_t(n) * 1000000000000LL);
    }
    EXPECT_EQ(n, 60);
    rs.Close();
    // Close releases every block and heap buffer but keeps the field descriptions.
    EXPECT_EQ(rs.BlockManager().BlockCount(), 0);
    EXPECT_TRUE(rs.StringHeap().Empty());
    EXPECT_EQ(rs.FieldCount(), 3); // the columns stay
}

TEST(BlockFetch, ExactBlockNeedsOneEmptyRequestAndEmptyResultLeavesNoBlock) {
    TTestRecordSet rs;
    // 25 rows fill the first block exactly. Since n equals FFetchRows, FetchBlock does not mark
    // the end, so a second call returns 0 rows and ProcessNoResult runs once. The block taken for
    // that empty call is not kept.
    FillNumbered(rs, 25);
    rs.Open();
    EXPECT_EQ(rs.BlockRows, (std::vector<int>{25, 0}));
    EXPECT_EQ(rs.NoResultCalls, 1);
    EXPECT_EQ(rs.BlockManager().BlockCount(), 1);
    EXPECT_EQ(rs.GetRecordCount(), 25);
    rs.Close();

    // An empty result still opens the store, with no block and no items.
    TTestRecordSet empty;
    FillNumbered(empty, 0);
    empty.Open();
    EXPECT_TRUE(empty.Active());
    EXPECT_EQ(empty.GetRecordCount(), 0);
    EXPECT_EQ(empty.BlockManager().BlockCount(), 0);
    EXPECT_EQ(empty.FirstItem(), nullptr);
    EXPECT_EQ(empty.LastItem(), nullptr);
}

TEST(BlockFetch, ReopenStartsFromAnEmptyStore) {
    TTestRecordSet rs;
    FillNumbered(rs, 30);
    rs.Open();
    // Open on an active store returns at once, so BlockRows keeps the two entries (25 and 5) from
    // the first Open.
    rs.Open(); // already active: nothing happens
    EXPECT_EQ(rs.BlockRows.size(), 2u);
    rs.Close();
    // After Close, InternalOpen resets the row cursor and BlockRows, so the rows are fetched again
    // from Order 1.
    rs.Open();
    EXPECT_EQ(rs.GetRecordCount(), 30);
    EXPECT_EQ(rs.FirstItem()->Order, 1);
}

TEST(BlockFetch, FailureKeepsEarlierRowsAndReleasesThePartialBlock) {
    TTestRecordSet rs;
    FillNumbered(rs, 60);
    // Here Open fetches only one block. FailAfterRows 40 lets FetchAll write rows 26..40 into the
    // second block and then throw when it reaches row 41.
    rs.FetchAllOnOpen = false;
    rs.FailAfterRows = 40;
    rs.Open();
    EXPECT_EQ(rs.GetRecordCount(), 25);
    EXPECT_THROW(rs.FetchAll(), Exception); // breaks while the second block is half filled
    EXPECT_EQ(rs.GetRecordCount(), 25);
    EXPECT_EQ(rs.BlockManager().BlockCount(), 1);
    // The chain ends at the last row of the first block; nothing from the failed block stays
    // linked.
    EXPECT_EQ(rs.LastItem()->Order, 25);
    EXPECT_EQ(rs.LastItem()->Next, nullptr);
    // The 15 texts written into the failed block went back to the heap's free list.
    EXPECT_EQ(rs.StringHeap().FreeListLength(TStringHeap::RoundSize(9)), 15u);
    EXPECT_EQ(Text(rs, 1, rs.LastItem()), "Heroi 25");

    // A failure inside Open frees the data and leaves the store closed.
    TTestRecordSet failing;
    FillNumbered(failing, 60);
    // Open uses FetchAll here, so the first block of 25 succeeds and the throw at row 30 happens
    // in the second block; even so, the whole store is torn down.
    failing.FailAfterRows = 30;
    EXPECT_THROW(failing.Open(), Exception);
    EXPECT_FALSE(failing.Active());
    EXPECT_EQ(failing.BlockManager().BlockCount(), 0);
    EXPECT_EQ(failing.GetRecordCount(), 0);
}

TEST(BlockFetch, FailureAfterTheRowsWereLinkedTakesThemBackOut) {
    // ProcessFetchedBlock runs after a block's rows are linked in. Throwing from it on the second
    // block checks that rows already linked are unlinked again, not just that the block is freed.
    struct TFailingAfterBlock : TTestRecordSet {
        int Blocks = 0;
        void ProcessFetchedBlock(TBlockHeader*, bool) override {
            if (++Blocks == 2) throw Exception(u"after the block");
        }
    } rs;
    FillNumbered(rs, 60);
    rs.FetchAllOnOpen = false;
    rs.Open();
    EXPECT_THROW(rs.Fetch(), Exception);
    EXPECT_EQ(rs.GetRecordCount(), 25);
    // RowsFetched also falls back to 25, so it agrees with the item chain.
    EXPECT_EQ(rs.RowsFetched(), 25);
    EXPECT_EQ(rs.BlockManager().BlockCount(), 1);
    EXPECT_EQ(rs.LastItem()->Order, 25);
    EXPECT_EQ(rs.LastItem()->Next, nullptr);
}

TEST(BlockFetch, UniDirectionalReusesItsBlockAndRecyclesTexts) {
    TTestRecordSet rs;
    FillNumbered(rs, 60);
    // In uni-directional mode each Fetch replaces the rows held instead of adding a block. The
    // store keeps one block, and its first item moves from row 1 to 26 to 51.
    rs.SetUniDirectional(true);
    rs.FetchAllOnOpen = false;
    rs.Open();
    EXPECT_EQ(rs.FirstItem()->Order, 1);
    const size_t heapBlocks = rs.StringHeap().BlockCount();
    ASSERT_TRUE(rs.Fetch());
    EXPECT_EQ(rs.BlockManager().BlockCount(), 1);
    EXPECT_EQ(rs.FirstItem()->Order, 26);
    EXPECT_EQ(Text(rs, 1, rs.FirstItem()), "Heroi 26");
    ASSERT_TRUE(rs.Fetch());
    EXPECT_EQ(rs.FirstItem()->Order, 51);
    EXPECT_EQ(rs.LastItem()->Order, 60);
    // GetRecordCount counts every row fetched so far, 60, even though only the last 10 are held.
    EXPECT_EQ(rs.GetRecordCount(), 60);
    // The texts of the dropped rows were reused instead of carving new heap memory.
    EXPECT_EQ(rs.StringHeap().BlockCount(), heapBlocks);
}

TEST(RecordValues, NullsInlineAndOutOfLineTexts) {
    TTestRecordSet rs;
    // The columns are an INT, an out-of-line string and an inline string. The rows are all NULL,
    // INT32 minimum with two texts, and 7 with two empty texts.
    rs.Columns = {{u"forca", dtInt32}, {u"nome", dtExtString, 100}, {u"sigla", dtString, 20}};
    rs.Rows = {{test::Value{}, test::Value{}, test::Value{}},
               {int64_t(-2147483648LL), std::string("Talmorin"), std::string("ABC")},
               {int64_t(7), std::string(), std::string()}};
    rs.Open();
    const TItemHeader* nulls = rs.FirstItem();
    // v starts non-empty, to show that GetField on a NULL clears it and returns false.
    std::string v = "x";
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(rs.GetNull(rs.Field(c), rs.RecordOf(nulls)));
        EXPECT_FALSE(rs.GetField(rs.Field(c), rs.RecordOf(nulls), v));
        EXPECT_TRUE(v.empty());
    }
    // A NULL out-of-line slot holds heap reference 0, so it owns no buffer.
    EXPECT_EQ(rs.GetHeapRef(rs.Field(1), rs.RecordOf(nulls)), 0u);

    const TItemHeader* row = nulls->Next;
    EXPECT_EQ(Int(rs, 0, row), -2147483648LL);
    // The out-of-line text: length word and heap reference in the row, characters and a zero
    // byte in a heap buffer with one reference.
    const TConstRecord rec = rs.RecordOf(row);
    uint16_t len;
    std::memcpy(&len, rec.data() + rs.Field(1).Offset(), 2);
    EXPECT_EQ(len, 8);
    const THeapRef ref = rs.GetHeapRef(rs.Field(1), rec);
    ASSERT_NE(ref, 0u);
    const auto buf = rs.StringHeap().Buffer(ref);
    // "Talmorin" is 8 bytes plus a zero byte, 9 in all, which rounds up to the 16-byte class.
    EXPECT_EQ(buf.size(), 16u);
    EXPECT_EQ(std::memcmp(buf.data(), "Talmorin\0", 9), 0);
    // A new buffer starts with exactly one reference, RefOne.
    EXPECT_EQ(rs.StringHeap().RefCount(ref), TStringHeap::RefOne);
    // The inline text: length word, characters and a zero byte in the row.
    std::memcpy(&len, rec.data() + rs.Field(2).Offset(), 2);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(std::memcmp(rec.data() + rs.Field(2).DataOffset(), "ABC\0", 4), 0);
    EXPECT_EQ(Text(rs, 2, row), "ABC");

    // Setting NULL over a text releases its buffer and clears the slot.
    TTestRecordSet& w = rs;
    // RecordOf on a non-const item yields a writable TRecord for the setters.
    const TRecord wrec = w.RecordOf(const_cast<TItemHeader*>(row));
    w.SetNull(w.Field(1), wrec, true);
    EXPECT_EQ(w.GetHeapRef(w.Field(1), wrec), 0u);
    // The released 16-byte buffer is now the only one on that class's free list.
    EXPECT_EQ(w.StringHeap().FreeListLength(16), 1u);
    // "Vaelith!" is also 8 bytes plus a zero byte, the same 16-byte class, so it takes that buffer
    // back.
    w.PutString(w.Field(1), wrec, "Vaelith!");
    EXPECT_EQ(w.StringHeap().FreeListLength(16), 0u); // the same buffer again
    EXPECT_EQ(Text(w, 1, row), "Vaelith!");

    // An empty text is a value, not NULL.
    const TItemHeader* empty = row->Next;
    // Both the out-of-line and the inline slot report a present, empty value: GetField returns
    // true.
    EXPECT_TRUE(rs.GetField(rs.Field(1), rs.RecordOf(empty), v));
    EXPECT_EQ(v, "");
    EXPECT_TRUE(rs.GetField(rs.Field(2), rs.RecordOf(empty), v));
}

TEST(RecordValues, TrimmingRulesBytesPaddingAndTruncation) {
    // Fixed columns follow FTrimFixedChar only and variable columns follow FTrimVarChar only.
    // Trimming therefore happens exactly when fixed is paired with trimFixed, or variable with
    // trimVar.
    struct Case {
        bool fixed, trimFixed, trimVar;
        bool trimmed;
    } cases[] = {
        {true, true, false, true}, {true, false, false, false}, {false, true, false, false},
        {false, true, true, true}, {false, false, true, true},  {true, false, true, false},
    };
    for (const auto& c : cases) {
        TTestRecordSet rs;
        rs.Columns = {{u"a", dtString, 10, c.fixed},
                      {u"b", dtExtString, 100, c.fixed},
                      {u"w", dtWideString, 10, c.fixed},
                      {u"x", dtExtWideString, 50, c.fixed}};
        // Only trailing spaces are removed, so " cd " keeps its leading space. Wide values come
        // back as UTF-16 bytes, two per code unit: three code units read as 6 bytes, and as 4 once
        // the trailing space is cut.
        rs.Rows = {{std::string("ab  "), std::string(" cd "), std::u16string(u"\u00e7\u00e3 "),
                    std::u16string(u"x  ")}};
        rs.FTrimFixedChar = c.trimFixed;
        rs.FTrimVarChar = c.trimVar;
        rs.Open();
        const TItemHeader* i = rs.FirstItem();
        const std::string w = Text(rs, 2, i);
        const std::string x = Text(rs, 3, i);
        if (c.trimmed) {
            EXPECT_EQ(Text(rs, 0, i), "ab");
            EXPECT_EQ(Text(rs, 1, i), " cd");
            EXPECT_EQ(w.size(), 4u);
            EXPECT_EQ(x.size(), 2u);
        } else {
            EXPECT_EQ(Text(rs, 0, i), "ab  ");
            EXPECT_EQ(Text(rs, 1, i), " cd ");
            EXPECT_EQ(w.size(), 6u);
            EXPECT_EQ(x.size(), 6u);
        }
        // The first two code units must survive whether or not the value is trimmed.
        EXPECT_EQ(std::memcmp(w.data(), u"\u00e7\u00e3", 4), 0);
    }

    TTestRecordSet rs;
    rs.Columns = {{u"b", dtBytes, 6},
                  {u"vb", dtVarBytes, 6},
                  {u"s", dtString, 4},
                  {u"evb", dtExtVarBytes, 300}};
    rs.Rows = {{std::string("\x01\x02", 2), std::string("\x03\x00\x04", 3), std::string("abcdefgh"),
                std::string(300, 'z')}};
    rs.Open();
    const TItemHeader* i = rs.FirstItem();
    EXPECT_EQ(Text(rs, 0, i), std::string("\x01\x02\0\0\0\0", 6));     // padded to the length
    // VarBytes returns its length word first (3, as bytes 03 00) and then the bytes; the zero byte
    // inside the value is kept.
    EXPECT_EQ(Text(rs, 1, i), std::string("\x03\x00\x03\x00\x04", 5)); // length, then bytes
    EXPECT_EQ(Text(rs, 2, i), "abcd");                                 // cut at the length
    // ExtVarBytes also returns its length word first: 300 is 0x012C, returned as bytes 2C 01,
    // followed by all 300 bytes.
    EXPECT_EQ(Text(rs, 3, i), std::string("\x2c\x01", 2) + std::string(300, 'z'));
}

TEST(RecordValues, OutOfLineValuesLongerThanTheLengthWordStayWhole) {
    // A VARCHAR read in a wider session character set can exceed 65 535 bytes; nothing is cut.
    auto pattern = [](size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = char(i % 251); // zero bytes inside, too
        return s;
    };
    // The row's length word equals the value length up to 65535 and stays at 65535 above that,
    // while the heap buffer keeps the full value.
    struct Case {
        uint16_t type;
        size_t length; // bytes, or code units for the wide type
        uint16_t lengthWord;
    } cases[] = {
        {dtExtString, 65534, 65534},     {dtExtString, 65535, 65535},
        {dtExtString, 65536, 65535},     {dtExtString, 200000, 65535},
        {dtExtVarBytes, 65535, 65535},   {dtExtVarBytes, 70001, 65535},
        {dtExtWideString, 65534, 65534}, {dtExtWideString, 65535, 65535},
        {dtExtWideString, 70000, 65535},
    };
    for (const auto& c : cases) {
        TTestRecordSet rs;
        rs.Columns = {{u"v", c.type, 65535}, {u"n", dtInt32}};
        // Wide cases need two bytes per code unit.
        const std::string bytes = pattern(c.type == dtExtWideString ? 2 * c.length : c.length);
        std::u16string wide(c.length, u'\0');
        // Multiplying by the comparison copies 0 bytes in non-wide cases, so wide carries the
        // pattern only when it is used.
        std::memcpy(wide.data(), bytes.data(), bytes.size() * (c.type == dtExtWideString));
        if (c.type == dtExtWideString)
            rs.Rows = {{wide, int64_t(7)}};
        else
            rs.Rows = {{bytes, int64_t(7)}};
        rs.Open();
        const TItemHeader* i = rs.FirstItem();
        uint16_t word;
        std::memcpy(&word, rs.RecordOf(i).data() + rs.Field(0).Offset(), 2);
        EXPECT_EQ(word, c.lengthWord) << c.type << " " << c.length;
        const std::string v = Text(rs, 0, i);
        // For ExtVarBytes the read starts with the stored length word, so 70001 bytes come back as
        // the 65535 word plus all 70001 bytes.
        const std::string expected =
            c.type == dtExtVarBytes
                ? std::string(reinterpret_cast<const char*>(&c.lengthWord), 2) + bytes
                : bytes;
        EXPECT_EQ(v.size(), expected.size()) << c.type << " " << c.length;
        EXPECT_TRUE(v == expected) << c.type << " " << c.length;
        // The INT column after the slot still reads 7, so a long value did not spill into its
        // neighbour.
        EXPECT_EQ(Int(rs, 1, i), 7);
    }
}

TEST(RecordValues, WritersRefuseWrongTypesAndShortRecords) {
    TTestRecordSet rs;
    rs.Columns = {{u"n", dtInt32}, {u"s", dtString, 4}};
    rs.Open();
    // 4 bytes are fewer than this record's size, which the short-record checks rely on.
    std::vector<uint8_t> small(4);
    // Writers refuse a value of the wrong kind for the column, such as text into an INT or an
    // integer into a string, with EStoreError.
    EXPECT_THROW(rs.PutString(rs.Field(0), small, "x"), EStoreError);
    EXPECT_THROW(rs.PutInteger(rs.Field(1), small, 1), EStoreError);
    EXPECT_THROW(rs.PutString(rs.Field(1), small, "x"), EStoreError); // record too short
    std::string v;
    EXPECT_THROW(rs.GetField(rs.Field(1), small, v), EStoreError);
    // A corrupt length word is refused instead of read past the slot.
    std::vector<uint8_t> rec(size_t(rs.RecordSize()));
    rs.PutString(rs.Field(1), rec, "ab");
    rec[size_t(rs.Field(1).Offset())] = 200;
    EXPECT_THROW(rs.GetField(rs.Field(1), rec, v), EStoreError);
}

TEST(StringHeap, SizeClassesFreeListsAndLargeBuffers) {
    TStringHeap heap;
    // Size classes step by 8 bytes up to 2000: 1 and 8 give 8, 9 gives 16, and 2000 stays 2000.
    EXPECT_EQ(TStringHeap::RoundSize(1), 8u);
    EXPECT_EQ(TStringHeap::RoundSize(8), 8u);
    EXPECT_EQ(TStringHeap::RoundSize(9), 16u);
    EXPECT_EQ(TStringHeap::RoundSize(2000), 2000u);

    const THeapRef a = heap.AllocStr("Talmorin"); // 9 bytes -> 16
    EXPECT_EQ(heap.Buffer(a).size(), 16u);
    EXPECT_EQ(heap.BlockCount(), 1u);
    heap.AddRef(a);
    // A count reads RefFree plus the number of references: 101 for one reference, 102 after
    // AddRef.
    EXPECT_EQ(heap.RefCount(a), 102);
    heap.DisposeBuf(a);
    EXPECT_EQ(heap.RefCount(a), 101);
    // Releasing one of two references leaves the buffer in use and off the free list.
    EXPECT_EQ(heap.FreeListLength(16), 0u);
    heap.DisposeBuf(a);
    EXPECT_EQ(heap.RefCount(a), TStringHeap::RefFree);
    EXPECT_EQ(heap.FreeListLength(16), 1u);
    // The same size class takes the buffer back from its free list.
    const THeapRef b = heap.AllocStr("Vaelith!!!!"); // 12 bytes -> 16
    // The freed 16-byte buffer is handed out again for a 12-byte string of the same class.
    EXPECT_EQ(b, a);
    EXPECT_EQ(heap.FreeListLength(16), 0u);
    EXPECT_EQ(heap.RefCount(b), 101);
    EXPECT_EQ(std::memcmp(heap.Buffer(b).data(), "Vaelith!!!!\0", 12), 0);

    // Above 2000 bytes the general allocator serves.
    const THeapRef big = heap.NewBuf(2001);
    EXPECT_EQ(heap.LargeCount(), 1u);
    EXPECT_EQ(heap.Buffer(big).size(), 2001u); // exactly the size asked for
    heap.DisposeBuf(big);
    EXPECT_EQ(heap.LargeCount(), 0u);
    // Once a large buffer is released, its reference is no longer accepted.
    EXPECT_THROW(heap.Buffer(big), EStoreError);

    // After Clear every earlier reference is refused, and so are 0 and an out-of-range reference.
    heap.Clear();
    EXPECT_TRUE(heap.Empty());
    EXPECT_THROW(heap.Buffer(b), EStoreError);
    EXPECT_THROW(heap.Buffer(0), EStoreError);
    EXPECT_THROW(heap.Buffer(0x7FFFFFFF), EStoreError);
}

TEST(StringHeap, BlockRemainderGoesToItsFreeList) {
    TStringHeap heap;
    // Eight 2000-byte buffers (with their headers) fill 16 064 bytes of the first block.
    std::set<THeapRef> refs;
    for (int i = 0; i < 8; ++i)
        refs.insert(heap.NewBuf(2000));
    // Each buffer takes 2000 bytes plus an 8-byte header, 2008 in all, so eight use 16064 bytes
    // and the 320 left over cannot hold a ninth.
    EXPECT_EQ(heap.BlockCount(), 1u);
    refs.insert(heap.NewBuf(2000));
    EXPECT_EQ(heap.BlockCount(), 2u);
    // The 320 bytes left became a 312-byte buffer of that class.
    EXPECT_EQ(heap.FreeListLength(312), 1u);
    // 305 rounds up to the 312 class, so the remainder buffer serves it without a new block.
    const THeapRef rest = heap.NewBuf(305);
    EXPECT_EQ(heap.FreeListLength(312), 0u);
    EXPECT_EQ(heap.BlockCount(), 2u);
    EXPECT_EQ(heap.Buffer(rest).size(), 312u);
    refs.insert(rest);
    EXPECT_EQ(refs.size(), 10u);
    for (THeapRef r : refs)
        heap.DisposeBuf(r);
    EXPECT_EQ(heap.FreeListLength(2000), 9u);
}

TEST(StringHeap, ReleasingAFreeBufferIsCaught) {
    // The threadsafe style runs the death statement in a freshly started child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TStringHeap heap;
    const THeapRef r = heap.AllocStr("x");
    heap.DisposeBuf(r);
    // Debug builds stop at the reference-word check; release builds ignore the second release.
    EXPECT_DEBUG_DEATH(heap.DisposeBuf(r), "");
    // Either way the buffer sits on the 8-byte free list once, not twice.
    EXPECT_EQ(heap.FreeListLength(8), 1u);
}

TEST(BlockManager, ItemsFromTheFreeListAndBlocksReleasedWithTheirLastItem) {
    TBlockManager bm;
    // With 10-byte records the blocks here hold 25 items, so 30 allocations need two blocks and
    // leave 20 free slots.
    bm.SetRecordSize(10);
    std::vector<TItemHeader*> items;
    for (int i = 0; i < 30; ++i)
        items.push_back(bm.AllocItem());
    EXPECT_EQ(bm.BlockCount(), 2);
    EXPECT_EQ(bm.FreeCount(), 20);
    for (auto* i : items)
        EXPECT_EQ(i->Flag, flUsed);
    EXPECT_EQ(items[25]->Block, bm.FirstBlock()); // newest block first
    // Each record view is exactly the record size.
    EXPECT_EQ(bm.GetRecordPtr(items[0]).size(), 10u);
    // Distinct, non-overlapping row images.
    for (size_t k = 1; k < items.size(); ++k)
        EXPECT_GE(std::abs(bm.GetRecordPtr(items[k]).data() - bm.GetRecordPtr(items[k - 1]).data()),
                  10);

    // Items 25..29 are all the used items of the newest block. Freeing them releases that block
    // and takes its 20 free slots off the free list as well.
    for (int i = 25; i < 30; ++i)
        bm.FreeItem(items[size_t(i)]);
    EXPECT_EQ(bm.BlockCount(), 1);
    EXPECT_EQ(bm.FreeCount(), 0);
    // Freeing an item in a block that still has used items puts it on the free list instead.
    bm.FreeItem(items[3]);
    EXPECT_EQ(bm.FreeCount(), 1);
    EXPECT_EQ(items[3]->Flag, flFree);
    EXPECT_EQ(bm.AllocItem(), items[3]); // recycled
    // The record size cannot change while blocks exist, and index 25 lies past a block's 25 items
    // (0..24).
    EXPECT_THROW(bm.SetRecordSize(12), EStoreError);
    EXPECT_THROW(bm.ItemAt(bm.FirstBlock(), 25), EStoreError);
}

TEST(BlockManager, BlockAfterEarlierBlocksWereReleasedIsZeroedAndSized) {
    // A block released earlier (by FreeAllBlocks or FreeBlock) may back the next one: whatever
    // the sizes, the next block comes zeroed, all free, off the free list and of its own size.
    struct Case {
        int firstSize, firstItems, nextSize, nextItems;
        bool freeAll;
    } cases[] = {{10, 25, 10, 25, true}, {10, 25, 10, 25, false}, {10, 25, 30, 25, true},
                 {40, 25, 10, 3, true},  {10, 2, 10, 25, false},  {7, 1, 7, 1, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.firstSize) + "/" + std::to_string(k.nextSize));
        TBlockManager bm;
        bm.SetRecordSize(k.firstSize);
        TBlockHeader* first = bm.AllocBlock(k.firstItems);
        // Every item is marked used and given 0xAB bytes and Order 99, so anything left over from
        // the released block would show in the next one.
        for (int i = 0; i < first->ItemCount; ++i) {
            TItemHeader* item = bm.ItemAt(first, i);
            bm.MarkUsed(item);
            item->Order = 99;
            const TRecord rec = bm.GetRecordPtr(item);
            std::memset(rec.data(), 0xAB, rec.size());
        }
        if (k.freeAll)
            bm.FreeAllBlocks();
        else
            bm.FreeBlock(first);
        EXPECT_EQ(bm.BlockCount(), 0);
        bm.SetRecordSize(k.nextSize);
        TBlockHeader* next = bm.AllocBlock(k.nextItems);
        ASSERT_EQ(next->ItemCount, k.nextItems);
        EXPECT_EQ(next->UsedItems, 0);
        EXPECT_EQ(bm.BlockCount(), 1);
        EXPECT_EQ(bm.FreeCount(), 0);
        for (int i = 0; i < next->ItemCount; ++i) {
            TItemHeader* item = bm.ItemAt(next, i);
            EXPECT_EQ(item->Block, next);
            EXPECT_EQ(item->Flag, flFree);
            EXPECT_EQ(item->Order, 0);
            const TRecord rec = bm.GetRecordPtr(item);
            ASSERT_EQ(rec.size(), size_t(k.nextSize));
            for (uint8_t b : rec)
                ASSERT_EQ(b, 0);
            // AllocBlock leaves the new items off the free list; AddFreeItem puts them on, which
            // the count after the loop checks.
            bm.AddFreeItem(item);
        }
        EXPECT_EQ(bm.FreeCount(), k.nextItems);
        // The index equal to the item count is one past the last item.
        EXPECT_THROW(bm.ItemAt(next, k.nextItems), EStoreError);
    }
}

TEST(BlockManager, FreeingAFreeItemIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TBlockManager bm;
    bm.SetRecordSize(4);
    TItemHeader* a = bm.AllocItem();
    bm.AllocItem();
    bm.FreeItem(a);
    // The second free either stops a debug build or throws EStoreError, which is caught; in both
    // cases the free count must not grow.
    EXPECT_DEBUG_DEATH(
        {
            try {
                bm.FreeItem(a);
            } catch (const EStoreError&) {
            }
        },
        "");
    // The single block has 25 slots and one of them is used, so 24 are free.
    EXPECT_EQ(bm.FreeCount(), 24);
}

TEST(StringHeap, RandomWorkloadKeepsEveryLiveBufferIntact) {
    // A model of the live buffers: each holds a pattern that no other operation may disturb.
    TStringHeap heap;
    // One model entry: the reference, the text written into it and the number of references the
    // test holds.
    struct Live {
        THeapRef ref;
        std::string text;
        int refs;
    };
    std::vector<Live> live;
    TSeededRandom random(7);
    auto rnd = [&](uint32_t n) { return uint32_t(random.Below(n)); };
    for (int op = 0; op < 20000; ++op) {
        // Half the steps allocate, as does any step when nothing is live; a tenth add a reference
        // and the rest release one.
        const uint32_t what = rnd(10);
        if (what < 5 || live.empty()) {
            // A quarter of the texts are 1990..2029 bytes, so with the zero byte they land either
            // in the largest class or above it as separately allocated buffers.
            const size_t len = rnd(4) == 0 ? 1990 + rnd(40) : rnd(300); // both sides of 2000
            // Each text repeats one letter chosen by op, so a write by another buffer would
            // usually change it.
            std::string text(len, char('a' + op % 26));
            live.push_back({heap.AllocStr(text), text, 1});
        } else if (what < 6) {
            Live& l = live[rnd(uint32_t(live.size()))];
            heap.AddRef(l.ref);
            ++l.refs;
        } else {
            const size_t i = rnd(uint32_t(live.size()));
            heap.DisposeBuf(live[i].ref);
            // The model drops an entry only when its last reference goes, which is when the heap
            // frees the buffer.
            if (--live[i].refs == 0) {
                live[i] = live.back();
                live.pop_back();
            }
        }
        // Every 1000 steps each live buffer is checked: its contents, its trailing zero byte, its
        // count of RefFree plus references, and that no two entries share a reference.
        if (op % 1000 == 999) {
            std::set<THeapRef> refs;
            for (const Live& l : live) {
                const auto buf = heap.Buffer(l.ref);
                ASSERT_GE(buf.size(), l.text.size() + 1);
                ASSERT_EQ(std::memcmp(buf.data(), l.text.data(), l.text.size()), 0);
                ASSERT_EQ(buf[l.text.size()], 0);
                ASSERT_EQ(heap.RefCount(l.ref), TStringHeap::RefFree + l.refs);
                refs.insert(l.ref);
            }
            ASSERT_EQ(refs.size(), live.size()); // no buffer handed out twice
        }
    }
    heap.Clear();
    EXPECT_TRUE(heap.Empty());
}

TEST(BlockManager, RandomAllocAndFreeKeepItemsAndListsConsistent) {
    TBlockManager bm;
    // An odd record size of 13 bytes.
    bm.SetRecordSize(13);
    std::vector<TItemHeader*> used;
    TSeededRandom random(11);
    auto rnd = [&](uint32_t n) { return uint32_t(random.Below(n)); };
    for (int op = 0; op < 5000; ++op) {
        // Two steps in three allocate, and any step does when nothing is used.
        if (rnd(3) != 0 || used.empty()) {
            TItemHeader* item = bm.AllocItem();
            ASSERT_EQ(item->Flag, flUsed);
            const TRecord rec = bm.GetRecordPtr(item);
            // The record is filled with the low byte of op, and op is stored in Order, so the free
            // path can check that no other item overwrote it.
            std::memset(rec.data(), op & 0xFF, rec.size());
            item->Order = op;
            used.push_back(item);
        } else {
            const size_t i = rnd(uint32_t(used.size()));
            TItemHeader* item = used[i];
            const TRecord rec = bm.GetRecordPtr(item);
            for (uint8_t b : rec)
                ASSERT_EQ(b, uint8_t(item->Order & 0xFF));
            bm.FreeItem(item);
            used[i] = used.back();
            used.pop_back();
        }
    }
    // Afterwards the blocks' used counts must add up to the live items, no block may be empty, and
    // every other slot must be on the free list.
    int usedInBlocks = 0, slots = 0;
    for (const TBlockHeader* b = bm.FirstBlock(); b; b = b->Next) {
        usedInBlocks += b->UsedItems;
        slots += b->ItemCount;
        EXPECT_GT(b->UsedItems, 0); // an empty block is released
    }
    EXPECT_EQ(usedInBlocks, int(used.size()));
    EXPECT_EQ(bm.FreeCount(), slots - int(used.size()));
}
