// What the web view may do: which pages it shows, where links go, which context-menu entries
// stay, and what happens when its page or web process changes.

#include "platform/spawn.hpp"
#include "shell/callback_guard.hpp"
#include "shell/shell_impl.hpp"

#include <cstdio>
#include <string>

namespace nivora::shell {
namespace {

// Used for every navigation action that isn't for a new window. The two about: addresses are
// compared whole, so one with anything added after it is refused. about:srcdoc is the address of a
// frame whose HTML is written inline in its parent.
bool is_allowed_frame_uri(const Shell::Impl& impl, std::string_view uri)
{
    return impl.is_app_page(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

void open_externally(const std::string& uri)
{
    // The same rule as the program's own link opening: only https addresses leave the app.
    if (uri.rfind("https://", 0) != 0) return;
    // A failed launch is only logged: the click came through a WebKit signal, so there is no
    // command call to answer.
    if (auto opened = platform::open_in_browser(uri); !opened) {
        std::fprintf(stderr, "shell: cannot open a link: %s\n", opened.error().message.c_str());
    }
}

// TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's default
// handling. So each branch that returns TRUE must first have called ignore on the decision.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept
{
    return guarded<gboolean>("navigation policy", FALSE, [&]() -> gboolean {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(navigation);
            WebKitURIRequest* target = webkit_navigation_action_get_request(action);
            // A null address becomes an empty string, because a std::string must not be built from
            // a null pointer.
            const std::string uri =
                webkit_uri_request_get_uri(target) ? webkit_uri_request_get_uri(target) : "";
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                // No second view: a link meant for a new window goes to the browser, if https.
                webkit_policy_decision_ignore(decision);
                open_externally(uri);
                return TRUE;
            }
            // Unlike a new-window link, a refused address is simply dropped here and not passed to
            // the browser, even if it is https.
            if (!is_allowed_frame_uri(*impl_of(data), uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision); // never a download
                return TRUE;
            }
        }
        return FALSE;
    });
}

// Null tells WebKit that no new view was made, so a script's request for a window gets none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept
{
    return nullptr;
}

// A list of what stays, not of what goes: an entry that is not named here, such as reload or back,
// is dropped by on_context_menu.
bool kept_in_context_menu(WebKitContextMenuAction action, bool debug)
{
    static constexpr WebKitContextMenuAction KEEP[] = {
        WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
    };
    for (auto allowed : KEEP) {
        if (action == allowed) return true;
    }
    return debug && action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
}

// For this signal TRUE suppresses the menu and FALSE lets WebKit show what is left of it.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) noexcept
{
    return guarded<gboolean>("context menu", TRUE, [&]() -> gboolean {
        const AppConfig* config = impl_of(data)->context.config;
        const bool debug = config && config->debug_build;
        // The loop walks a copy because removing an item changes the menu's own list, which would
        // break the step to the next node.
        GListPtr items(g_list_copy(webkit_context_menu_get_items(menu)));
        // Starts true so that a separator at the top is dropped. Only a kept item changes it, so
        // separators around removed entries collapse into one. Back, separator, Copy, separator,
        // Reload becomes Copy, separator.
        bool previous_separator = true;
        for (GList* at = items.get(); at; at = at->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
            const bool separator = webkit_context_menu_item_is_separator(item);
            const bool keep =
                separator
                    ? !previous_separator
                    : kept_in_context_menu(webkit_context_menu_item_get_stock_action(item), debug);
            if (keep) {
                previous_separator = separator;
            } else {
                webkit_context_menu_remove(menu, item);
            }
        }
        // Read again from the menu, as the copy still lists removed items. The loop never keeps
        // two separators in a row, so at most one is left at the end.
        GList* last = g_list_last(webkit_context_menu_get_items(menu));
        if (last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data))) {
            webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
        }
        return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
    });
}

// Acts on the commit, not on the start of a load, since until then the old document is still the
// current one.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept
{
    guarded("load", [&] {
        auto* impl = impl_of(data);
        // A new document: channels of the one before it deliver nothing more.
        if (event == WEBKIT_LOAD_COMMITTED && impl->view && impl->view->hub)
            impl->view->hub->next_page();
    });
}

void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                               gpointer) noexcept
{
    // A process that crashed or ran over its memory limit leaves the view without a page, and
    // reloading starts a new one. A termination asked for through the API is left alone.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(web_view);
}

} // namespace

// Needs view->web_view to be set already. GLib keeps `this` as a bare pointer without owning it,
// so this object must outlive the connections.
void Shell::Impl::connect_policy_signals()
{
    WebKitWebView* web_view = view->web_view;
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(web_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(web_view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     this);
}

} // namespace nivora::shell
