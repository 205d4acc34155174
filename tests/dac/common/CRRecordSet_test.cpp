/*
 * Tests the record set's open path against a fake command and a fake row source. Open executes the
 * command, builds the field descriptions and fetches into the memory store in blocks of FetchRows:
 * everything when FetchAll is set, otherwise just the first block. A failure leaves the set
 * inactive, resets the cursor and reports false to FAfterExecFetch. TestCommand counts executes
 * and holds the cursor state. TestRecordSet declares one int field and supplies the values 1 to
 * rows, marking the command fetched once they run out. Values walks the stored items.
 */
#include "dac/common/CRRecordSet.h"
#include "platform/Exception.h"
#include "support/MessageOf.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace rivalon {
namespace {

using rivalon::test::MessageOf;

class TestCommand : public TCRCommand {
public:
    int executes = 0;
    bool failExecute = false;
    TCursorState state = csInactive;
    bool GetPrepared() const override { return false; }
    // Failed executes are counted too. Success sets ctCursor and csExecuted, which the record set
    // reads as a query that returns rows.
    void Execute() override {
        ++executes;
        if (failExecute) throw Exception(std::string_view("execute failed"));
        FCommandType = ctCursor;
        state = csExecuted;
    }
    TCursorState GetCursorState() const override { return state; }
    void SetCursorState(TCursorState s) override { state = s; }
};

// Feeds `rows` integers 1..rows into the store, in blocks of FetchRows.
class TestRecordSet : public TCRRecordSet {
public:
    // given carries over between blocks, so values continue 1..rows across calls.
    int rows = 0;
    int given = 0;
    bool failFetch = false;
    // The cast relies on CreateCommand always making a TestCommand.
    TestCommand& Cmd() { return static_cast<TestCommand&>(*GetCommand()); }
    using TCRRecordSet::ExecFetch;

protected:
    std::unique_ptr<TCRCommand> CreateCommand() override { return std::make_unique<TestCommand>(); }
    void CreateFieldDescs() override {
        auto f = CreateFieldDesc();
        f->FName = std::u16string(1, u'n');
        f->FFieldNo = 1;
        f->SetDataType(dtInt32);
        AddField(std::move(f));
    }
    void StartFetching() override { Cmd().state = csFetching; }
    // Fetching stays possible until the last block marks the cursor csFetched.
    bool FetchingAccessible(bool) override { return Cmd().state != csFetched; }
    // Example with 60 rows and FetchRows 25: the calls return 25, 25 and 10, and the third one
    // sets csFetched.
    int FetchBlock(TBlockHeader* block, bool) override {
        if (failFetch) throw Exception(std::string_view("fetch failed"));
        int n = 0;
        for (; n < FetchRows() && given < rows; ++n)
            PutInteger(Field(0), BlockRecord(block, n), ++given);
        if (given == rows) Cmd().state = csFetched;
        return n;
    }
};

// Follows the item chain from FirstItem and reads field 0 of each record in store order.
std::vector<int64_t> Values(const TestRecordSet& rs) {
    std::vector<int64_t> out;
    for (const TItemHeader* i = rs.FirstItem(); i; i = TMemData::NextItem(i)) {
        int64_t v = 0;
        EXPECT_TRUE(rs.GetInteger(rs.Field(0), rs.RecordOf(i), v));
        out.push_back(v);
    }
    return out;
}

TEST(TCRRecordSet, OpenExecutesDescribesAndFetches) {
    // With fetchAll false only the first block of 25 rows is loaded and the cursor stays open, so
    // CanDisconnect is false. With fetchAll true all 60 rows arrive and disconnecting is allowed.
    for (const bool fetchAll : {true, false}) {
        SCOPED_TRACE(fetchAll);
        TestRecordSet rs;
        rs.rows = 60;
        EXPECT_TRUE(rs.SetProp(prFetchAll, fetchAll));
        EXPECT_TRUE(rs.SetProp(prFetchRows, int32_t{25}));
        std::vector<bool> after;
        rs.FAfterExecFetch = [&](bool ok) { after.push_back(ok); };
        rs.Open();
        EXPECT_TRUE(rs.Active());
        EXPECT_EQ(rs.Cmd().executes, 1);
        TVariant v;
        // Open leaves prBatchIters at 1 on the command.
        ASSERT_TRUE(rs.Cmd().GetProp(prBatchIters, v));
        EXPECT_EQ(v, TVariant(int32_t{1}));
        EXPECT_EQ(after, std::vector<bool>{true});
        EXPECT_TRUE(rs.RowsReturn());
        const auto values = Values(rs);
        ASSERT_EQ(values.size(), fetchAll ? 60u : 25u);
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(values[i], int64_t(i + 1));
        EXPECT_EQ(rs.CanDisconnect(), fetchAll);
        rs.Close();
    }
}

TEST(TCRRecordSet, FailedOpenResetsTheCursorAndReports) {
    TestRecordSet rs;
    rs.rows = 10;
    rs.SetProp(prFetchAll, true);
    std::vector<bool> after;
    rs.FAfterExecFetch = [&](bool ok) { after.push_back(ok); };
    rs.failFetch = true;
    // A fetch failure escapes Open, the set stays inactive, the cursor goes back to csInactive and
    // the hook gets false.
    EXPECT_EQ(MessageOf([&] { rs.Open(); }), u"fetch failed");
    EXPECT_FALSE(rs.Active());
    EXPECT_EQ(rs.Cmd().state, csInactive);
    EXPECT_EQ(after, std::vector<bool>{false});

    rs.failFetch = false;
    rs.Cmd().failExecute = true;
    // An execute failure is also reported to the hook as false.
    EXPECT_EQ(MessageOf([&] { rs.Open(); }), u"execute failed");
    EXPECT_EQ(after, (std::vector<bool>{false, false}));
}

TEST(TCRRecordSet, Properties) {
    TestRecordSet rs;
    // While prLockFetchAll is true, setting prFetchAll is ignored without an error.
    rs.SetProp(prLockFetchAll, true);
    rs.SetProp(prFetchAll, true);
    EXPECT_FALSE(rs.GetFetchAll()); // locked
    rs.SetProp(prLockFetchAll, false);
    rs.SetProp(prFetchAll, true);
    EXPECT_TRUE(rs.GetFetchAll());
    // FetchRows must be positive; 0 raises an error naming the value.
    EXPECT_EQ(MessageOf([&] { rs.SetProp(prFetchRows, int32_t{0}); }),
              u"Invalid FetchRows value: 0");
    EXPECT_EQ(MessageOf([&] { rs.SetProp(1001, true); }),
              u"Assertion failure: unknown property code 1001");
    // The named parameter ":a" reaches the command's SQL as "?". Before any execute, the set
    // reports no rows returned and allows disconnecting.
    rs.SetSQL(u"select :a");
    EXPECT_EQ(rs.GetCommand()->GetSQL(), u"select ?");
    EXPECT_FALSE(rs.RowsReturn());
    EXPECT_TRUE(rs.CanDisconnect());
}

} // namespace
} // namespace rivalon
