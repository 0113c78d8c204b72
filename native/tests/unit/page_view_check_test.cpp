// A page view that cannot come up: the system webview is asked before
// anything is created, its data folder is made sure of before the webview
// starts in it, and the user is told what to do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/page_view_check.hpp"

namespace velmora::shell {
namespace {

struct FakeSteps final : PageViewSteps {
    bool runtime = true;
    std::string folder_problem;
    bool creates = true;
    std::vector<std::string> steps;
    bool available() override {
        steps.push_back("available");
        return runtime;
    }
    std::string prepare_data_folder() override {
        steps.push_back("data folder");
        return folder_problem;
    }
    bool create() override {
        steps.push_back("create");
        return creates;
    }
};

TEST(PageViewCheck, NothingIsCreatedUnlessTheRuntimeIsThereAndItsDataFolderCanBeWritten) {
    using P = PageViewProblem;
    using Steps = std::vector<std::string>;
    struct Case {
        const char* name;
        bool runtime;
        const char* folder_problem;
        bool creates;
        P problem;
        Steps steps;
    };
    const Case cases[] = {
        {"comes up", true, "", true, P::none, {"available", "data folder", "create"}},
        {"no runtime", false, "", true, P::no_runtime, {"available"}},
        {"folder", true, "cannot write in C:\\Users\\u\\AppData\\Local\\velmora-tray", true, P::data_folder,
         {"available", "data folder"}},
        {"create fails", true, "", false, P::not_created, {"available", "data folder", "create"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSteps fake;
        fake.runtime = c.runtime;
        fake.folder_problem = c.folder_problem;
        fake.creates = c.creates;
        const PageViewStart start = start_page_view(fake);
        EXPECT_EQ(start.problem, c.problem);
        EXPECT_EQ(fake.steps, c.steps);
        if (c.problem == P::none) {
            EXPECT_EQ(page_view_log_text(start), "");
            EXPECT_EQ(page_view_user_text(start.problem), "");
        } else {
            // The log says what failed, the user learns where to get the
            // runtime and that the tray goes on working.
            EXPECT_NE(page_view_log_text(start).find(start.detail), std::string::npos);
            const std::string text = page_view_user_text(start.problem);
            EXPECT_NE(text.find("WebView2"), std::string::npos);
            EXPECT_NE(text.find(WEBVIEW2_DOWNLOAD_URL), std::string::npos);
            EXPECT_NE(text.find("托盘菜单仍可正常使用"), std::string::npos);
        }
    }
    FakeSteps folder;
    folder.folder_problem = "cannot create X";
    EXPECT_NE(page_view_log_text(start_page_view(folder)).find("cannot create X"), std::string::npos);
}

}  // namespace
}  // namespace velmora::shell
