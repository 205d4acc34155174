// Large objects and exact decimals in the record store and the fields that read them.
#include "TestRecordSet.h"
#include "dac/common/Decimal.h"
#include "dac/common/MemDS.h"
#include "platform/CodePage.h"

#include <gtest/gtest.h>

using namespace rivalon;
using namespace rivalon::test;

namespace {

std::string AllBytes() {
    std::string b;
    for (int i = 0; i < 256; ++i)
        b += char(i);
    return b;
}

// A data set over an in-test record set.
class TTestDataSet : public TMemDataSet {
public:
    explicit TTestDataSet(TTestRecordSet& rs) { SetData(&rs); }
};

} // namespace

// Each text in fmt is packed into a FmtBcdSize slot and unpacked again. It must come back
// character for character, trailing zeros included, so "1.50" stays "1.50"; negative zero is the
// one exception.
TEST(Decimal, TextRoundTripsThroughBothSlots) {
    const char* fmt[] = {
        "0",
        "-0.00",
        "12345678901234567890.0123456789",
        "-12345678901234567890.0123456789",
        "99999999999999999999999999999999999.999999999999999999999999999999",
        "-99999999999999999999999999999999999.999999999999999999999999999999",
        "0.000000000000000000000000000001",
        "18446744073709551616",
        "1.50",
    };
    for (const char* t : fmt) {
        uint8_t slot[FmtBcdSize];
        ASSERT_TRUE(DecimalToFmtBcd(t, slot)) << t;
        std::string want = t;
        // Negative zero loses its sign but keeps its scale, so "-0.00" reads back as "0.00".
        if (want == "-0.00") want = "0.00";
        EXPECT_EQ(FmtBcdToDecimal(slot), want) << t;
    }
    uint8_t slot[FmtBcdSize];
    // DecimalToFmtBcd returns false for each of these: empty text, a lone sign, an exponent, two
    // points, letters and a leading space.
    for (const char* bad : {"", "-", "1e5", "1.2.3", "abc", " 1"})
        EXPECT_FALSE(DecimalToFmtBcd(bad, slot)) << bad;
    // 78 nines are beyond 256 bits.
    EXPECT_FALSE(DecimalToFmtBcd(std::string(78, '9'), slot));

    // These cases fit an int64 counted in ten-thousandths: 922337203685477.5807 is the largest
    // int64 divided by 10^4. BcdToDecimal then prints scale decimals, so "7.10000" reads back at
    // scale 2 as "7.10" and "5" at scale 0 as "5".
    const struct {
        const char* text;
        int scale;
        const char* back;
    } bcd[] = {
        {"12.34", 2, "12.34"},
        {"-0.0001", 4, "-0.0001"},
        {"99999999999999.9999", 4, "99999999999999.9999"},
        {"922337203685477.5807", 4, "922337203685477.5807"},
        {"-922337203685477.5808", 4, "-922337203685477.5808"},
        {"5", 0, "5"},
        {"7.10000", 2, "7.10"},
    };
    for (const auto& c : bcd) {
        int64_t v;
        ASSERT_TRUE(DecimalToBcd(c.text, v)) << c.text;
        EXPECT_EQ(BcdToDecimal(v, c.scale), c.back) << c.text;
    }
    int64_t v;
    // "0.00001" needs a fifth decimal, "922337203685477.5808" is one past the positive limit (its
    // negative twin fits above), and "1e3" uses an exponent.
    for (const char* inexact : {"0.00001", "922337203685477.5808", "1e3"})
        EXPECT_FALSE(DecimalToBcd(inexact, v)) << inexact;
}

// The four rows are a full row, a row of empty values, a row of NULLs and a row with 3 MiB values,
// so each storage case is read back through the typed fields.
TEST(LargeObjects, BlobsMemosAndDecimalsReadBackExactly) {
    TTestRecordSet rs;
    rs.Columns = {{u"b", dtBlob},
                  {u"m", dtMemo},
                  {u"w", dtWideMemo},
                  {u"d", dtFMTBCD, 65},
                  {u"c", dtBCD, 14, false, false, 4}};
    const std::string big(3 * 1024 * 1024, 'x');
    rs.Rows = {
        {AllBytes(), std::string("caf\xC3\xA9"), std::u16string(u"\u00E9\U0001F600"),
         std::string("-12345678901234567890.0123456789"), std::string("12.3400")},
        {std::string(), std::string(), std::u16string(), std::string("0"), std::string("0")},
        {Value{}, Value{}, Value{}, Value{}, Value{}},
        {big, big, Value{}, Value{}, Value{}},
    };
    // With two rows per fetch, the four rows arrive in two blocks, so the 3 MiB row and the NULL
    // row come from a block fetched after the first.
    rs.SetFetchRows(2);
    TTestDataSet ds(rs);
    rs.FTextCodeset = "UTF-8";
    ds.Open();
    ASSERT_EQ(ds.RecordCount(), 4);
    auto* b = dynamic_cast<TBlobField*>(&ds.FieldByName(u"b"));
    auto* m = dynamic_cast<TMemoField*>(&ds.FieldByName(u"m"));
    auto* w = dynamic_cast<TWideMemoField*>(&ds.FieldByName(u"w"));
    auto* d = dynamic_cast<TFMTBCDField*>(&ds.FieldByName(u"d"));
    auto* c = dynamic_cast<TBCDField*>(&ds.FieldByName(u"c"));
    ASSERT_TRUE(b && m && w && d && c);
    EXPECT_EQ(b->DataType(), ftBlob);
    EXPECT_EQ(m->DataType(), ftMemo);
    EXPECT_EQ(w->DataType(), ftWideMemo);
    EXPECT_EQ(d->DataType(), ftFMTBcd);
    EXPECT_EQ(c->DataType(), ftBCD);

    ds.First();
    // AsBytesString must give all 256 byte values, the zero byte included, with none dropped or
    // recoded.
    EXPECT_EQ(b->AsBytesString(), AllBytes());
    EXPECT_EQ(b->AsBytes().size(), 256u);
    EXPECT_EQ(m->AsString(), u"caf\u00E9");
    EXPECT_EQ(w->AsString(), u"\u00E9\U0001F600");
    EXPECT_EQ(d->AsString(), u"-12345678901234567890.0123456789");
    EXPECT_EQ(c->AsString(), u"12.3400");
    EXPECT_EQ(c->AsInteger(), 12);
    EXPECT_DOUBLE_EQ(c->AsFloat(), 12.34);

    // Empty is a value, NULL is none; both read as no bytes.
    ds.Next();
    for (TField* f : {static_cast<TField*>(b), static_cast<TField*>(m), static_cast<TField*>(w)}) {
        EXPECT_FALSE(f->IsNull());
        EXPECT_EQ(f->AsString(), u"");
    }
    ds.Next();
    for (TField* f : {static_cast<TField*>(b), static_cast<TField*>(m), static_cast<TField*>(w),
                      static_cast<TField*>(d), static_cast<TField*>(c)}) {
        EXPECT_TRUE(f->IsNull());
        EXPECT_EQ(f->AsString(), u"");
    }
    ds.Next();
    // 3 * 1024 * 1024 = 3145728 bytes; ASCII 'x' decodes to one UTF-16 unit each, so the memo text
    // has the same length.
    EXPECT_EQ(b->BlobSize(), big.size());
    EXPECT_EQ(m->AsString().size(), big.size());
    // The count is 3 + 3 + 0 + 2 over the three large-object columns; the decimal columns add
    // none.
    EXPECT_EQ(rs.Blobs().Count(), 8u); // one object per value that is not NULL
    ds.Close();
    // Closing the data set releases every object the store held.
    EXPECT_EQ(rs.Blobs().Count(), 0u);
}

// Ten blob rows of lengths 100 to 109 are fetched three at a time by a unidirectional store that
// fetches nothing on open.
TEST(LargeObjects, SlotIsAReferenceReleasedWithItsRow) {
    TTestRecordSet rs;
    rs.Columns = {{u"b", dtBlob}};
    for (int i = 0; i < 10; ++i)
        rs.Rows.push_back({std::string(100 + i, char('a' + i))});
    rs.SetFetchRows(3);
    rs.SetUniDirectional(true);
    rs.FetchAllOnOpen = false;
    rs.Open();
    // The slot holds a 4-byte reference to the value, not the 100 or more bytes of the value
    // itself.
    EXPECT_EQ(rs.Field(0).Size(), 4);
    // A unidirectional store reuses its block: the blobs of the rows it drops go with them.
    while (rs.Fetch())
        EXPECT_LE(rs.Blobs().Count(), 3u);
    // After the last fetch the store still holds a block, so its first item is a live row whose
    // blob can be set to NULL and then replaced.
    TRecord rec = rs.RecordOf(rs.FirstItem());
    rs.SetNull(rs.Field(0), rec, true);
    EXPECT_EQ(rs.GetBlob(rs.Field(0), rec), nullptr);
    // The two-argument constructor keeps the leading zero byte, which a plain C string would treat
    // as its end.
    rs.PutBlob(rs.Field(0), rec, std::string("\0\xFF", 2));
    EXPECT_EQ(rs.GetBlob(rs.Field(0), rec)->Data(), std::string("\0\xFF", 2));
    std::string v;
    EXPECT_TRUE(rs.GetField(rs.Field(0), rec, v));
    EXPECT_EQ(v, std::string("\0\xFF", 2));
    rs.Close();
}

// Values are packed into shared chunks: one spanning a chunk's end goes to the next chunk, a long
// one gets its own, a chunk goes with its last value, and a value replaced by a copy of itself
// survives.
TEST(LargeObjects, ValuesPackedIntoChunks) {
    TBlobTable t;
    // Four values of this length fill a chunk exactly. With quarter + 1 the value at 174 no longer
    // shares a chunk and gets its own.
    const std::size_t quarter = TBlobTable::ChunkSize / 4; // the longest value a chunk shares
    std::vector<TBlobRef> refs;
    for (int i = 0; i < 5; ++i)
        refs.push_back(t.Add(false, std::string(quarter, char('a' + i))));
    EXPECT_EQ(t.ChunkCount(), 2u); // four fill the first chunk exactly, the fifth starts one
    // The true flag is what makes IsUnicode report true at 180.
    const TBlobRef big = t.Add(true, std::string(quarter + 1, 'z'));
    // An empty value adds no chunk: the count goes from 2 to 3 only for big.
    const TBlobRef empty = t.Add(false, std::string_view());
    EXPECT_EQ(t.ChunkCount(), 3u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(t.Get(refs[size_t(i)])->Data(), std::string(quarter, char('a' + i)));
    EXPECT_EQ(t.Get(big)->Data(), std::string(quarter + 1, 'z'));
    EXPECT_TRUE(t.Get(big)->IsUnicode());
    EXPECT_EQ(t.Get(empty)->Size(), 0u);
    // Only big lived in its chunk, so releasing it drops the count from 3 to 2.
    t.Release(big);
    EXPECT_EQ(t.ChunkCount(), 2u);
    for (int i = 0; i < 3; ++i)
        t.Release(refs[size_t(i)]);
    // refs[3] still lives in the first chunk, so that chunk stays.
    EXPECT_EQ(t.ChunkCount(), 2u);
    t.Release(refs[3]);
    EXPECT_EQ(t.ChunkCount(), 1u); // the first chunk went with its last value
    EXPECT_EQ(t.Get(refs[4])->Data(), std::string(quarter, 'e'));
    // refs[0] was released at 185; releasing it a second time throws.
    EXPECT_THROW(t.Release(refs[0]), EStoreError);
    // Released slots are reused; their new values are whole.
    const TBlobRef again = t.Add(false, "novo");
    EXPECT_EQ(t.Get(again)->Data(), "novo");
    // The three live values are refs[4], empty and again.
    EXPECT_EQ(t.Count(), 3u);
    t.Clear();
    EXPECT_EQ(t.ChunkCount(), 0u);
    EXPECT_EQ(t.Count(), 0u);

    TTestRecordSet rs;
    rs.Columns = {{u"b", dtBlob}};
    rs.Rows.push_back({std::string("valor")});
    rs.Open();
    TRecord rec = rs.RecordOf(rs.FirstItem());
    // same points into the very bytes PutBlob replaces. "alor" reads back whole only if the new
    // bytes are taken before the old value is let go.
    const std::string_view same = rs.GetBlob(rs.Field(0), rec)->Data();
    rs.PutBlob(rs.Field(0), rec, same.substr(1));
    EXPECT_EQ(rs.GetBlob(rs.Field(0), rec)->Data(), "alor");
    rs.Close();
}
