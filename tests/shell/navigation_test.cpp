#include "shell/web_window.hpp"

#include <gtest/gtest.h>

namespace mirevan::shell {
namespace {

constexpr char const* own = "app://localhost/index.html";

TEST(Navigation, AWindowTakesOnlyItsOwnPageLoadedByTheProgramOrItsScript)
{
    struct Case {
        char const* uri;
        WebKitNavigationType type;
        bool taken;
    };
    Case const cases[] = {
        // The program's load, and the page's script replacing itself.
        { "app://localhost/index.html", WEBKIT_NAVIGATION_TYPE_OTHER, true },
        { "app://localhost/index.html?seed=4#top", WEBKIT_NAVIGATION_TYPE_OTHER, true },
        // The browser menu's Reload, a key's or a mouse button's Back and
        // Forward, a link and a form: each starts the page afresh.
        { "app://localhost/index.html", WEBKIT_NAVIGATION_TYPE_RELOAD, false },
        { "app://localhost/index.html", WEBKIT_NAVIGATION_TYPE_BACK_FORWARD, false },
        { "app://localhost/index.html", WEBKIT_NAVIGATION_TYPE_LINK_CLICKED, false },
        { "app://localhost/index.html", WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED, false },
        { "app://localhost/index.html", WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED, false },
        // Another of the application's pages, or anything else.
        { "app://localhost/menu.html", WEBKIT_NAVIGATION_TYPE_OTHER, false },
        { "app://localhost/index.html.evil", WEBKIT_NAVIGATION_TYPE_OTHER, false },
        { "app://localhost/", WEBKIT_NAVIGATION_TYPE_OTHER, false },
        { "file:///etc/hostname", WEBKIT_NAVIGATION_TYPE_OTHER, false },
        { "about:blank", WEBKIT_NAVIGATION_TYPE_OTHER, false },
        { "", WEBKIT_NAVIGATION_TYPE_OTHER, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_own_page_load(own, c.uri, c.type), c.taken) << c.uri << " type " << int(c.type);
}

}
}
