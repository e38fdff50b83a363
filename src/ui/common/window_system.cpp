/*
 * Decides whether translucent windows can be shown. It reads the Qt platform name and, in builds
 * with xcb support running on X11, asks the X server whether the compositing selection has an
 * owner. A process-wide probe slot, when set, answers in place of the real question, so tests can
 * fake any window system.
 */
#include "common/window_system.h"

#include <QByteArray>
#include <QGuiApplication>

#if defined(PELORIN_HAVE_XCB) && QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#define PELORIN_ASK_X11 1
#endif

namespace pelorin::ui {
namespace {

WindowSystemProbe &probeSlot()
{
    // The function-local static is one probe shared by every call; it stays empty until a test
    // sets it.
    static WindowSystemProbe probe;
    return probe;
}

#ifdef PELORIN_ASK_X11
// Whether a compositing manager owns the selection _NET_WM_CM_S0.
std::optional<bool> x11_compositor_running()
{
    // With no application, or when not running on X11, the native interface is null and the answer
    // is unknown.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    const QByteArray name("_NET_WM_CM_S0");
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()), nullptr);
    if (!atom)
        return std::nullopt;
    const xcb_atom_t selection = atom->atom;
    // xcb replies are malloc'ed buffers, so each is released with free once its value has been
    // copied out.
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false; // no client ever named the selection: nobody owns it
    xcb_get_selection_owner_reply_t *owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return std::nullopt;
    const bool running = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return running;
}
#endif

} // namespace

bool translucency_available(const WindowSystemAnswer &answer)
{
    if (answer.platform == QLatin1String("xcb"))
        return answer.compositor_running.value_or(false);
    return true;
}

WindowSystemAnswer ask_window_system()
{
    if (probeSlot())
        return probeSlot()();
    WindowSystemAnswer answer;
    answer.platform = QGuiApplication::platformName();
#ifdef PELORIN_ASK_X11
    if (answer.platform == QLatin1String("xcb"))
        answer.compositor_running = x11_compositor_running();
#endif
    return answer;
}

void set_window_system_probe(WindowSystemProbe probe)
{
    probeSlot() = std::move(probe);
}

} // namespace pelorin::ui
