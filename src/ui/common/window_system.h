#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace pelorin::ui {

// What the window system says about translucent windows.
struct WindowSystemAnswer
{
    // The Qt platform plugin's name: "xcb", "wayland", "windows", "offscreen"…
    QString platform;
    // On X11: whether a compositing manager owns _NET_WM_CM_S0; unknown when
    // the server could not be asked. Not asked on other window systems.
    std::optional<bool> compositor_running;
};

// Whether a translucent layer can be shown: on X11 only while a compositing
// manager runs (without one, the layer paints the whole screen black; an
// unknown answer counts as none). Every other window system composes itself.
bool translucency_available(const WindowSystemAnswer &answer);

// The running window system's answer (asks the X server on X11), or the test
// probe's when one is set.
WindowSystemAnswer ask_window_system();

// Test seam: what ask_window_system() answers. An empty function restores
// the real question.
using WindowSystemProbe = std::function<WindowSystemAnswer()>;
void set_window_system_probe(WindowSystemProbe probe);

} // namespace pelorin::ui
