#pragma once

// The shell's GTK side, shared by the shell's own files and plug-ins. Not for other folders.

#include "base/unique.hpp"
#include "platform/glib_error.hpp"
#include "shell/channels.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nivora::shell {

template <class T> using GObjectPtr = Unique<T, g_object_unref>; // owns one reference
using platform::GErrorPtr;
using GCharPtr = Unique<gchar, g_free>;
using GBytesPtr = Unique<GBytes, g_bytes_unref>;
using GListPtr = Unique<GList, g_list_free>; // the list only, not what it points to
using GStrvPtr = Unique<gchar*, g_strfreev>;
using UserScriptPtr = Unique<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfoPtr = Unique<WebKitApplicationInfo, webkit_application_info_unref>;

// The last mouse press on the view, for "start_dragging": GTK needs the press that starts the
// move, and a move started after the button is up leaves the window stuck to the pointer.
struct Press {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
    bool held = false;
};

// A drag from another program over the view, while it lasts. Asking: its URI list is on the way;
// Ours: all local files, taken by the shell; WebKits: anything else, left to WebKit.
struct FileDrag {
    enum class State { Asking, Ours, WebKits, Done };
    GObjectPtr<GdkDragContext> context; // held, so a new drag never shares its address
    State state = State::Asking;
    std::vector<std::string> paths;
    bool over = false;    // the page was told "over" and not yet "leave"
    bool dropped = false; // dropped before its list arrived
    guint32 drop_time = 0;
    gint last_x = 0; // the last motion, replayed to WebKit once the drag turns out to be its
    gint last_y = 0;
    guint32 last_time = 0;
};

struct DroppedFile {
    std::string token; // what the page reads the file by
    std::string path;
};

// The latest drop's files: only these are readable, and a later drop replaces them.
struct FileDrop {
    std::vector<DroppedFile> files;
};

struct Shell::View {
    GtkWindow* window = nullptr; // owned by GTK's list of toplevels until destroyed
    WebKitWebView* web_view = nullptr;
    GObjectPtr<WebKitWebsiteDataManager> data_manager;
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitUserContentManager> content;
    std::shared_ptr<ChannelHub> hub;
    Press press;
    GdkWindowState state = GdkWindowState(0);
    GdkCursor* edge_cursor = nullptr; // the resize cursor we set, if any (one of `cursors`)
    std::array<GObjectPtr<GdkCursor>, 8> cursors; // by GdkWindowEdge, made on first use
    // The page's close button has waited for the page's pending work: no need to ask again.
    bool close_confirmed = false;
    FileDrag file_drag;
    FileDrop file_drop;
    bool destroyed = false;
};

} // namespace nivora::shell
