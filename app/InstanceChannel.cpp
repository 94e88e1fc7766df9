/*
 * On Linux, listens on a Unix socket in the abstract namespace whose descriptor is registered with
 * the framework's event loop, so acceptPending runs on the message thread whenever connections
 * arrive. notifyRunningInstance sends nothing: a connect that succeeds is the whole message. On
 * other platforms the constructor only stores the callback, and notifyRunningInstance returns
 * false.
 */
#include "app/InstanceChannel.h"

#include <juce_events/juce_events.h>

#include <cstddef>

#if JUCE_LINUX
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace mv
{

#if JUCE_LINUX

namespace
{
constexpr int kListenBacklog = 8;

// An address in the abstract namespace: a leading zero byte, then the name (not terminated).
bool makeAddress(const juce::String& name, sockaddr_un& address, socklen_t& length)
{
    address = {};
    address.sun_family = AF_UNIX;

    const auto* utf8 = name.toRawUTF8();
    const auto bytes = std::strlen(utf8);
    // bytes + 1 leaves room for the leading zero byte; the name is not terminated, so no further
    // byte is kept for it.
    if (bytes == 0 || bytes + 1 > sizeof(address.sun_path))
        return false;

    std::memcpy(address.sun_path + 1, utf8, bytes);
    // The kernel reads every byte within the length as part of the abstract name, so it covers
    // exactly the family, the zero byte and the name.
    length = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + bytes);
    return true;
}

bool isFromThisUser(int connection)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // SO_PEERCRED gives the connecting process's user; a failed query counts as another user.
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::getuid();
}
} // namespace

InstanceChannel::InstanceChannel(const juce::String& name, std::function<void()> callback)
    : onAnotherStart(std::move(callback))
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!makeAddress(name, address, length))
        return;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;

    // bind fails while another process already listens under this name; this object then stays not
    // listening.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd, kListenBacklog) != 0)
    {
        ::close(fd);
        return;
    }

    listenFd = fd;
    // The callback captures this, so the destructor unregisters it before closing the descriptor.
    juce::LinuxEventLoop::registerFdCallback(listenFd, [this](int) { acceptPending(); });
}

InstanceChannel::~InstanceChannel()
{
    if (listenFd < 0)
        return;

    juce::LinuxEventLoop::unregisterFdCallback(listenFd);
    ::close(listenFd);
}

void InstanceChannel::acceptPending()
{
    // A connection is the whole message; several starts in a row bring one call.
    bool heard = false;
    // The listening socket is non-blocking, so accept4 returns -1 once the queue is empty; every
    // pending connection is accepted and closed, even after one has been heard.
    for (int connection; (connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
    {
        heard = heard || isFromThisUser(connection);
        ::close(connection);
    }

    if (heard && onAnotherStart)
        onAnotherStart();
}

bool InstanceChannel::notifyRunningInstance(const juce::String& name)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!makeAddress(name, address, length))
        return false;

    // Non-blocking: a listener whose queue is full refuses at once instead of keeping us waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    // The listener is woken by the pending connection itself, so closing right away loses nothing.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

#else

InstanceChannel::InstanceChannel(const juce::String&, std::function<void()> callback)
    : onAnotherStart(std::move(callback))
{
}

InstanceChannel::~InstanceChannel() = default;

void InstanceChannel::acceptPending() {}

bool InstanceChannel::notifyRunningInstance(const juce::String&)
{
    return false;
}

#endif

} // namespace mv
