// The undecorated window's frame: a resize band along its edges, with the resize cursors, and
// the last press on the view that "start_dragging" needs.

#include "shell/callback_guard.hpp"
#include "shell/shell_impl.hpp"

#include <optional>

namespace nivora::shell {
namespace {

constexpr int RESIZE_BORDER_PX = 5;  // the band along the undecorated window's edges
constexpr int RESIZE_CORNER_PX = 16; // how far a corner grip reaches along each edge

// Which resize edge, if any, the point (in view coordinates) is on.
std::optional<GdkWindowEdge> edge_at(GtkWidget* widget, double x, double y)
{
    // Traced on an 800x600 view: the bands are x < 5, x >= 795, y < 5 and y >= 595. Point (10, 2)
    // is in the top band and within 16 of the left edge, so it is north-west; (400, 2) is north.
    // Point (10, 10) is near the corner but in no band, so it is no edge.
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const bool left = x < RESIZE_BORDER_PX, right = x >= width - RESIZE_BORDER_PX;
    const bool top = y < RESIZE_BORDER_PX, bottom = y >= height - RESIZE_BORDER_PX;
    const bool near_left = x < RESIZE_CORNER_PX, near_right = x >= width - RESIZE_CORNER_PX;
    const bool near_top = y < RESIZE_CORNER_PX, near_bottom = y >= height - RESIZE_CORNER_PX;
    // Corners are tested before sides, because a corner point also satisfies a plain side test and
    // would otherwise lose its diagonal grip.
    if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
    if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
    if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

bool resizable_now(const Shell::View& view)
{
    // Uses the state that on_window_state() last stored, not a fresh query. A maximized,
    // fullscreen or tiled window has no resize band, so its outermost pixels belong to the page.
    return (view.state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                          GDK_WINDOW_STATE_TILED)) == 0;
}

const char* cursor_name(GdkWindowEdge edge)
{
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
        return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
        return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
        return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
        return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
        return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
        return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
        return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
        return "se-resize";
    }
    // Reached only for a value outside the eight edges.
    return "default";
}

GdkCursor* edge_cursor(Shell::View& view, GdkDisplay* display, GdkWindowEdge edge)
{
    // The edge's enum value is the slot in the cursor cache, and the bounds check covers a value
    // the array has no slot for.
    const auto index = static_cast<std::size_t>(edge);
    if (index >= view.cursors.size()) return nullptr;
    auto& cursor = view.cursors[index];
    // Made on first use and kept by the view; callers get a borrowed pointer. The same edge
    // therefore yields the same address, which on_view_motion() relies on to detect a change. A
    // null from GDK is not remembered, so the next call tries again.
    if (!cursor) cursor.reset(gdk_cursor_new_from_name(display, cursor_name(edge)));
    return cursor.get();
}

gboolean on_view_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) noexcept
{
    return guarded<gboolean>("pointer motion", FALSE, [&]() -> gboolean {
        auto* impl = impl_of(data);
        if (!impl->view) return FALSE;
        Shell::View& view = *impl->view;
        // A window that cannot be resized now counts as off the band, so a cursor left over from
        // before it was maximized is cleared by the next motion.
        const auto edge = resizable_now(view) ? edge_at(widget, event->x, event->y) : std::nullopt;
        GdkWindow* window = gtk_widget_get_window(widget);
        if (edge) {
            GdkCursor* cursor = edge_cursor(view, gtk_widget_get_display(widget), *edge);
            // Motion events come in streams; the cursor is set only on moving to a different edge.
            if (cursor != view.edge_cursor) {
                gdk_window_set_cursor(window, cursor);
                view.edge_cursor = cursor;
            }
            return TRUE; // the page does not see the pointer on the resize band
        }
        // Reset only if the band had set a cursor. Doing it on each motion would wipe out the
        // cursors the page chooses, such as the hand over a link.
        if (view.edge_cursor) {
            gdk_window_set_cursor(window, nullptr);
            view.edge_cursor = nullptr;
        }
        return FALSE;
    });
}

gboolean on_view_press(GtkWidget* widget, GdkEventButton* event, gpointer data) noexcept
{
    return guarded<gboolean>("button press", FALSE, [&]() -> gboolean {
        auto* impl = impl_of(data);
        // GDK reports a double click as an extra event of another type after the ordinary presses,
        // and that one is ignored here.
        if (!impl->view || event->type != GDK_BUTTON_PRESS) return FALSE;
        Shell::View& view = *impl->view;
        // Stored before the page sees the press, so a "start_dragging" sent in answer to it finds
        // the button, root position and time it needs. Presses of other buttons replace the record
        // as well.
        view.press = Press{event->button, event->x_root, event->y_root, event->time, true};
        if (event->button == GDK_BUTTON_PRIMARY && resizable_now(view)) {
            if (auto edge = edge_at(widget, event->x, event->y)) {
                view.press.held = false; // the window manager takes this press
                gtk_window_begin_resize_drag(view.window, *edge, int(event->button),
                                             int(event->x_root), int(event->y_root), event->time);
                // Stops the event here, so the page does not take the start of a resize for a
                // click.
                return TRUE;
            }
        }
        return FALSE;
    });
}

gboolean on_view_release(GtkWidget*, GdkEventButton* event, gpointer data) noexcept
{
    return guarded<gboolean>("button release", FALSE, [&]() -> gboolean {
        auto* impl = impl_of(data);
        // Only the recorded button ends the press: if button 1 goes down and then button 3,
        // releasing 1 leaves the record of 3 held.
        if (impl->view && impl->view->press.button == event->button) impl->view->press.held = false;
        return FALSE;
    });
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept
{
    return guarded<gboolean>("window state", FALSE, [&]() -> gboolean {
        auto* impl = impl_of(data);
        // new_window_state is the complete set of flags rather than the change, so it replaces the
        // old value.
        if (impl->view) impl->view->state = event->new_window_state;
        return FALSE;
    });
}

} // namespace

void Shell::Impl::connect_frame_signals()
{
    GtkWidget* web_view = GTK_WIDGET(view->web_view);
    // Adds to the widget's event mask without replacing it. Connected handlers run before the
    // widget's own default handler, which is why returning TRUE keeps an event from the page.
    gtk_widget_add_events(web_view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                        GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(web_view, "motion-notify-event", G_CALLBACK(on_view_motion), this);
    g_signal_connect(web_view, "button-press-event", G_CALLBACK(on_view_press), this);
    g_signal_connect(web_view, "button-release-event", G_CALLBACK(on_view_release), this);
    // State changes are reported on the toplevel, while the pointer handlers sit on the web view
    // because edge_at() measures in its coordinates.
    g_signal_connect(view->window, "window-state-event", G_CALLBACK(on_window_state), this);
}

} // namespace nivora::shell
