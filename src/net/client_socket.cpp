/*
 * Turns failures of the socket layer into SocketException with fixed texts. Each send, receive or
 * line read that the layer reports as false or zero throws, so callers see only whole successes.
 * read_available alone reads the descriptor directly, without waiting.
 */
#include "net/client_socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "net/socket_exception.h"

namespace tarnel {

namespace {

// What one read_available() takes at most, so that a peer that keeps sending cannot hold it.
constexpr size_t kMostAvailable = 64 * 1024;

}  // namespace

ClientSocket::ClientSocket(std::string host, int port)
    : ClientSocket(std::move(host), port, Clock::time_point::max()) {}

ClientSocket::ClientSocket(std::string host, int port, Clock::time_point deadline) {
    // Set before create() and connect(), so the connection attempt's waits are bounded by this
    // deadline too.
    set_deadline(deadline);
    if (!create()) {
        throw SocketException("Could not create client socket.");
    }
    if (!connect(std::move(host), port)) {
        throw SocketException("Could not bind to port.");
    }
}

const ClientSocket& ClientSocket::operator<<(const std::string& text) const {
    if (!send(text)) {
        throw SocketException("Could not write to socket.");
    }
    return *this;
}

const ClientSocket& ClientSocket::operator>>(std::string& text) const {
    // recv returns 0 on a close and also on a failed or timed-out receive, so all three throw this
    // text.
    if (recv(text) == 0) {
        throw SocketException("Could not read from socket.");
    }
    return *this;
}

bool ClientSocket::swrite(const char* data, size_t length, bool more) const {
    if (!bsend(data, length, more)) {
        throw SocketException("Could not write to socket.");
    }
    return true;
}

void ClientSocket::write_pieces(const BytePiece* pieces, size_t count) {
    if (!bsend_pieces(pieces, count)) {
        throw SocketException("Could not write to socket.");
    }
}

std::string ClientSocket::read_some() {
    char buffer[kMaxReceive];
    // sread throws when nothing came, so received is at least 1 and the cast never sees a negative
    // count.
    const int received = sread(buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(received));
}

std::string ClientSocket::read_available() {
    std::string text;
    char buffer[Socket::kMaxReceive];
    for (;;) {
        // MSG_DONTWAIT takes only what is already queued, unlike sread, which waits up to the
        // receive time-out.
        const ssize_t got = ::recv(descriptor(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
            // Stops at 64 KiB or more, since the last receive may overshoot by up to one buffer;
            // the rest is left for the next call.
            if (text.size() >= kMostAvailable) {
                return text;
            }
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return text;
        } else if (!text.empty()) {
            return text;  // the close or failure comes with the next call
        } else {
            throw SocketException("Could not read from socket.");
        }
    }
}

int ClientSocket::sread(char* buffer, size_t length) const {
    const int received = brecv(buffer, length);
    if (received == 0) {
        throw SocketException("Could not read from socket.");
    }
    return received;
}

void ClientSocket::sgets(std::string& line, int limit) const {
    // Both a failed receive and a line longer than limit make recvln return 0.
    if (recvln(line, limit) == 0) {
        throw SocketException("Could not read line from socket.");
    }
}

}  // namespace tarnel
