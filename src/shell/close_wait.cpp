// The window's close: a close from the window manager waits for the page to save its pending
// work (or for a deadline), then the loop ends with the web view's storage written to disk.

#include "shell/callback_guard.hpp"
#include "shell/shell_impl.hpp"

#include <cassert>
#include <cstdio>
#include <memory>

namespace nivora::shell {

// A close asked for by the window manager, while the page finishes its pending work.
struct CloseWait {
    Shell::Impl* impl = nullptr;
    guint timer = 0;
    GObjectPtr<GCancellable> cancel;
    bool settled = false;
};

namespace {

// How long a close from the window manager waits for the page. The page gives its own pending
// work 2 s; this covers a page that never answers at all.
constexpr guint CLOSE_WAIT_MS = 2500;
constexpr gint64 STORAGE_FLUSH_DEADLINE_US = gint64{1000} * 1000; // at most this long at exit

using WeakCloseWait = std::weak_ptr<CloseWait>;

// The first of the page's answer and the deadline closes; the other finds the wait settled.
void settle_close(const std::shared_ptr<CloseWait>& wait)
{
    if (wait->settled) return;
    wait->settled = true;
    if (wait->timer) {
        g_source_remove(wait->timer);
        wait->timer = 0;
    }
    g_cancellable_cancel(wait->cancel.get());
    wait->impl->end_loop();
}

void on_page_ready_to_close(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    std::unique_ptr<WeakCloseWait> weak(static_cast<WeakCloseWait*>(data));
    guarded("close request", [&] {
        GError* raw = nullptr;
        GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &raw));
        GErrorPtr error(raw);
        // A page that failed closes all the same: its own code reports what it could not save.
        if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            std::fprintf(stderr, "shell: the page's close hook failed: %s\n", error->message);
        }
        if (auto wait = weak->lock()) settle_close(wait);
    });
}

gboolean on_close_wait_over(gpointer data) noexcept
{
    guarded("close wait", [&] {
        if (auto wait = static_cast<WeakCloseWait*>(data)->lock()) {
            wait->timer = 0; // this source ends by returning G_SOURCE_REMOVE
            settle_close(wait);
        }
    });
    return G_SOURCE_REMOVE;
}

void delete_weak_close_wait(gpointer data) noexcept
{
    delete static_cast<WeakCloseWait*>(data);
}

void on_view_close(WebKitWebView*, gpointer data) noexcept
{
    guarded("view close", [&] { impl_of(data)->end_loop(); });
}

// The window manager's close (Alt+F4, the desktop's close button) reaches GTK as delete-event:
// keep the window open until the page has saved what it holds, then close as the page does.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept
{
    return guarded<gboolean>("window close", FALSE, [&]() -> gboolean {
        auto* impl = impl_of(data);
        if (!impl->view || impl->quitting || impl->view->close_confirmed) return FALSE;
        impl->ask_page_before_close();
        return TRUE;
    });
}

void on_window_destroy(GtkWidget*, gpointer data) noexcept
{
    guarded("window destroy", [&] {
        auto* impl = impl_of(data);
        if (impl->view) impl->view->destroyed = true;
        impl->end_loop();
    });
}

void free_website_data(GList* records) noexcept
{
    g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
}
using WebsiteDataListPtr = Unique<GList, free_website_data>;

// `data` is a heap std::shared_ptr<bool>, this callback's own: the fetch may answer after the
// exit stopped waiting for it.
void on_storage_fetched(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    std::unique_ptr<std::shared_ptr<bool>> done(static_cast<std::shared_ptr<bool>*>(data));
    GError* raw = nullptr;
    WebsiteDataListPtr records(webkit_website_data_manager_fetch_finish(
        WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw));
    GErrorPtr error(raw); // the answer, not its content, is what the exit waits for
    **done = true;
}

} // namespace

void Shell::Impl::connect_close_signals()
{
    g_signal_connect(view->web_view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view->window, "delete-event", G_CALLBACK(on_window_delete), this);
    g_signal_connect(view->window, "destroy", G_CALLBACK(on_window_destroy), this);
}

void Shell::Impl::ask_page_before_close()
{
    assert(on_main_thread());
    if (close_wait) return; // asked already: its answer or its deadline closes
    auto wait = std::make_shared<CloseWait>();
    wait->impl = this;
    wait->cancel.reset(g_cancellable_new());
    close_wait = wait;
    // The page's answer is a promise; WebKit calls back once it settles.
    static constexpr char ASK[] =
        "const ipc = window.__NIVORA_IPC__; return ipc ? ipc.closeRequested() : undefined;";
    webkit_web_view_call_async_javascript_function(view->web_view, ASK, -1, nullptr, nullptr,
                                                   nullptr, wait->cancel.get(),
                                                   on_page_ready_to_close, new WeakCloseWait(wait));
    wait->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, CLOSE_WAIT_MS, on_close_wait_over,
                                     new WeakCloseWait(wait), delete_weak_close_wait);
}

void Shell::Impl::end_loop()
{
    if (quitting) return;
    quitting = true;
    responder->view_gone();
    if (view) {
        view->hub.reset(); // channels now answer false
        if (!view->destroyed) {
            view->destroyed = true;
            gtk_widget_destroy(GTK_WIDGET(view->window));
        }
    }
    if (loop_running) gtk_main_quit();
}

void Shell::Impl::flush_storage()
{
    // The view is gone; ask the storage process a question about local storage and wait for
    // the answer (or the deadline) so that the page's last writes reach the disk before the
    // process ends without clean-up.
    if (!view || !view->data_manager) return;
    auto done = std::make_shared<bool>(false);
    webkit_website_data_manager_fetch(view->data_manager.get(), WEBKIT_WEBSITE_DATA_LOCAL_STORAGE,
                                      nullptr, on_storage_fetched, new std::shared_ptr<bool>(done));
    const gint64 deadline = g_get_monotonic_time() + STORAGE_FLUSH_DEADLINE_US;
    while (!*done && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, FALSE);
}

} // namespace nivora::shell
