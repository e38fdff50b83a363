/*
 * Answers which desktop platform the program acts as. That is the build's own platform, fixed at
 * compile time, unless an override held in one atomic integer names another. set_override writes
 * that integer and current, is_macos and is_windows read it, so a test's choice applies to the
 * next call on any thread.
 */
#include "util/platform.h"

#include <QtGlobal>

#include <atomic>

namespace pelorin::platform {

namespace {

constexpr Kind build_platform()
{
#if defined(Q_OS_MACOS)
    return Kind::MacOS;
#elif defined(Q_OS_WIN)
    return Kind::Windows;
#else
    return Kind::Linux;
#endif
}

// -1 when no override is set, else the Kind's value.
std::atomic<int> g_override {-1};

} // namespace

Kind current()
{
    const int value = g_override.load(std::memory_order_relaxed);
    // A stored value is cast straight back to Kind, so only values written by set_override from a
    // Kind may be stored.
    return value < 0 ? build_platform() : static_cast<Kind>(value);
}

Kind from_identifier(const QString &identifier)
{
    // The order matters: "win32" stops here, and "darwin" matches neither prefix and needs the
    // exact test below.
    if (identifier.startsWith(QStringLiteral("win")))
        return Kind::Windows;
    if (identifier == QStringLiteral("darwin") || identifier.startsWith(QStringLiteral("mac")))
        return Kind::MacOS;
    return Kind::Linux;
}

bool is_macos()
{
    return current() == Kind::MacOS;
}

bool is_windows()
{
    return current() == Kind::Windows;
}

void set_override(std::optional<Kind> kind)
{
    g_override.store(kind ? static_cast<int>(*kind) : -1, std::memory_order_relaxed);
}

} // namespace pelorin::platform
