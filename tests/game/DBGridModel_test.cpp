/*
 * These tests check TDBGridModel without a database, by registering ExecProvider and installing a
 * ScriptServer as gServer, whose Script callback builds each answer's columns and rows. A
 * TUniQuery feeds the model through a TDataSource. The test checks that the grid is empty before
 * Open and fills on Open, and that it empties on Close while keeping its columns. It also checks
 * that titles come from SetColumns or from the field names, that numbers align right, and that the
 * current row tracks the record pointer. The refresh case changes the captured wins count between
 * Close and Open, so the reopened grid must show the new answer.
 */
#include "components/ExecProvider.h"
#include "components/Uni.h"
#include "game/DBGridModel.h"

#include <gtest/gtest.h>
#include <vector>

namespace rivalon {
namespace {

using namespace rivalon::test;

// Display text of one cell, read through the model's data.
QString At(const TDBGridModel& m, int row, int col) {
    return m.data(m.index(row, col)).toString();
}

// The ranking: the grid shows the query's rows under its own titles, refills on every open and
// empties on close.
TEST(TDBGridModel, FollowsTheQueryThroughTheDataSource) {
    // The static local registers the provider once per process, even when the test body runs
    // repeatedly. The comma expression makes the initializer true.
    static const bool registered = (UniProviders().RegisterProvider<ExecProvider>(), true);
    (void)registered;
    ScriptServer server;
    gServer = &server;
    int wins = 0;
    // wins is captured by reference, so each Open sees its current value. Setting it to 5 before
    // the reopen is what makes the refresh visible.
    server.Script = [&wins](const std::u16string&) {
        Answer a;
        a.Columns = {{u"nome_personagem", dtExtString, 100},
                     {u"nivel_personagem", dtInt32},
                     {u"qtd_vitorias", dtInt64}};
        a.Rows = {{std::string("Talmorin"), int64_t(3), int64_t(wins)},
                  {std::string("Vela"), int64_t(1), int64_t(0)}};
        return a;
    };
    {
        TUniConnection conn;
        conn.SetProviderName(u"SQLite");
        conn.SetLoginPrompt(false);
        TUniQuery q;
        q.SetName(u"qryRanking");
        q.SetConnection(&conn);
        q.SQL().Add(
            u"select p.nome_personagem, p.nivel_personagem, 0 as qtd_vitorias from personagens p");
        TDataSource dts;
        dts.SetDataSet(&q);
        TDBGridModel model;
        model.SetColumns({{u"nome_personagem", u"Personagem"},
                          {u"nivel_personagem", u"Nível"},
                          {u"qtd_vitorias", u"Vitórias"}});
        model.SetDataSource(&dts);
        int resets = 0;
        QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });

        // Before Open there are no rows, yet the three columns and titles from SetColumns are
        // already there.
        EXPECT_EQ(model.rowCount(), 0);
        ASSERT_EQ(model.columnCount(), 3);
        EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("Nível"));
        EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QString::fromUtf8("Vitórias"));

        q.Open();
        ASSERT_EQ(model.rowCount(), 2);
        EXPECT_EQ(At(model, 0, 0), "Talmorin");
        EXPECT_EQ(At(model, 0, 1), "3");
        EXPECT_EQ(At(model, 1, 0), "Vela");
        // Right alignment is set for the numeric level column and not for the text name column.
        EXPECT_EQ(model.data(model.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() &
                      Qt::AlignRight,
                  Qt::AlignRight);
        EXPECT_EQ(model.data(model.index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>() &
                      Qt::AlignRight,
                  0);
        // Model rows count from 0 while RecNo counts from 1, so row 0 corresponds to record 1.
        EXPECT_EQ(model.CurrentRow(), 0);
        EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
        EXPECT_EQ(q.RecNo(), 1); // reading the rows leaves the data set where it was

        std::vector<int> moved;
        QObject::connect(&model, &TDBGridModel::currentRowChanged,
                         [&](int row) { moved.push_back(row); });
        // Moving the data set to its second record must emit currentRowChanged with row 1, exactly
        // once.
        q.Next();
        EXPECT_EQ(moved, std::vector<int>{1});

        // Refresh by close and open.
        wins = 5;
        // Close empties the rows but keeps the column count. The following Open reruns Script with
        // wins now 5.
        q.Close();
        EXPECT_EQ(model.rowCount(), 0);
        EXPECT_EQ(model.columnCount(), 3);
        q.Open();
        EXPECT_EQ(At(model, 0, 2), "5");
        // At least one reset for the close and one for the open. More are allowed.
        EXPECT_GE(resets, 2);

        // Without listed columns: every visible field under its name.
        TDBGridModel all;
        // Without SetColumns, the columns are the data set's visible fields, titled by field name.
        all.SetDataSource(&dts);
        EXPECT_EQ(all.columnCount(), 3);
        EXPECT_EQ(all.headerData(0, Qt::Horizontal).toString(), "nome_personagem");
        // Disabling the data source hides the rows even though the query stays open. Re-enabling
        // it brings back both rows.
        dts.SetEnabled(false);
        EXPECT_EQ(all.rowCount(), 0);
        dts.SetEnabled(true);
        EXPECT_EQ(all.rowCount(), 2);
        model.SetDataSource(nullptr);
        all.SetDataSource(nullptr);
    }
    gServer = nullptr;
}

} // namespace
} // namespace rivalon
