#include "config/monitored_list.h"

#include <gtest/gtest.h>

#include <string>

// The walk reads rows by id: after removals in the middle and at both ends,
// every remaining id finds its own row and every removed id finds none.
TEST(MonitoredFileList, IdsFindTheirRowsAfterRemovals) {
    MonitoredFileList list;
    std::vector<MonitoredFileList::RowId> ids;
    for (int i = 0; i < 7; ++i)
        ids.push_back(list.add({"/m/" + std::to_string(i), "/", -1}));
    list.removeAt(6); // last
    list.removeAt(3); // middle
    list.removeAt(0); // first
    list.updateAt(0, {"/m/1-edited", "/www", -1});
    ids.push_back(list.add({"/m/7", "/", -1}));

    const std::vector<std::string> expected = {"",     "/m/1-edited", "/m/2", "",
                                               "/m/4", "/m/5",        "",     "/m/7"};
    ASSERT_EQ(list.rowIds().size(), 5u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto row = list.byId(ids[i]);
        if (expected[i].empty())
            EXPECT_FALSE(row) << "removed row " << i;
        else
            ASSERT_TRUE(row && row->localPath == expected[i]) << "row " << i;
    }
    EXPECT_FALSE(list.byId(0));
    EXPECT_FALSE(list.byId(ids.back() + 1));
}
