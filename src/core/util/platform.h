#pragma once

#include <QString>

#include <optional>

// The desktop platform the program behaves as. Windows present their dialogs
// differently on macOS; tests set the platform to run those branches on any
// machine.
namespace pelorin::platform {

enum class Kind { Linux, MacOS, Windows };

// Maps a platform identifier ("win32", "darwin", "macos", "linux", ...) to a
// platform: "win…" is Windows, "darwin" or "mac…" macOS, anything else Linux.
Kind from_identifier(const QString &identifier);

// The platform the program was built for, unless a test set another.
Kind current();
bool is_macos();
bool is_windows();

// Makes current() answer kind until reset (std::nullopt restores the build's
// own platform). For tests.
void set_override(std::optional<Kind> kind);

// Sets an override for the lifetime of the object.
class ScopedOverride
{
public:
    explicit ScopedOverride(Kind kind) { set_override(kind); }
    ~ScopedOverride() { set_override(std::nullopt); }
    ScopedOverride(const ScopedOverride &) = delete;
    ScopedOverride &operator=(const ScopedOverride &) = delete;
};

} // namespace pelorin::platform
