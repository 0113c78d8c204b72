/*
 * Starts the web view in steps, stopping at the first that fails, and turns the outcome into an
 * English log line and a Chinese text for the user. The technical detail goes only into the log
 * line; the user's text depends on the problem alone.
 */
#include "main/page_view_check.hpp"

namespace velmora::shell {

PageViewStart start_page_view(PageViewSteps& steps) {
    if (!steps.available()) return {PageViewProblem::no_runtime, "the WebView2 Runtime was not found"};
    // The webview gives up on a data folder it cannot write only after it
    // was started, through a path the window library does not survive.
    if (std::string why = steps.prepare_data_folder(); !why.empty())
        return {PageViewProblem::data_folder, "the web view's data folder cannot be used: " + why};
    if (!steps.create()) return {PageViewProblem::not_created, "the web view could not be created"};
    return {};
}

// A missing runtime, for example, gives "the page cannot be shown: the WebView2 Runtime was not
// found".
std::string page_view_log_text(const PageViewStart& start) {
    if (start.problem == PageViewProblem::none) return {};
    return "the page cannot be shown: " + start.detail;
}

std::string page_view_user_text(PageViewProblem problem) {
    // The opening half of a sentence: each case that appends to it must continue with a space and
    // a verb.
    const std::string where = std::string("请从微软官网 ") + WEBVIEW2_DOWNLOAD_URL;
    switch (problem) {
        case PageViewProblem::none: return {};
        case PageViewProblem::no_runtime:
            return "窗口无法显示页面：本机没有安装 Microsoft Edge WebView2 运行时（WebView2 Runtime）。\n\n" + where +
                   " 下载并安装 WebView2 Runtime（常青版），然后重新启动本程序。\n\n托盘菜单仍可正常使用。";
        case PageViewProblem::data_folder:
            return "窗口无法显示页面：WebView2 运行时的数据文件夹无法写入（位于本地应用数据文件夹中）。\n\n"
                   "请检查该文件夹的权限和磁盘空间后重新启动本程序；如仍不能显示，" +
                   where + " 重新安装 WebView2 Runtime。\n\n托盘菜单仍可正常使用。";
        case PageViewProblem::not_created:
        // start_page_view never returns this value; it shares the advice for a runtime that failed
        // to start.
        case PageViewProblem::no_webview:
            return "窗口无法显示页面：Microsoft Edge WebView2 运行时未能启动。\n\n" + where +
                   " 下载并重新安装 WebView2 Runtime（常青版），然后重新启动本程序。\n\n托盘菜单仍可正常使用。";
    }
    return {};
}

}  // namespace velmora::shell
