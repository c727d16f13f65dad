#pragma once

// A scripted WebSocket server on the loopback interface for tests: each
// accepted connection runs the script on the server's own thread, one
// connection after the other. The opening requests are kept for checks.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirevan::test {

namespace ws_peer_detail {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
}

// What a script works with during one connection. One of ws and raw is filled before the script
// runs, as answer_handshake decides. The message helpers go through ws without checking it, so
// they need an answered handshake.
struct WsPeer {
    using Request = ws_peer_detail::http::request<ws_peer_detail::http::string_body>;

    // Empty when the server was told not to answer the opening handshake.
    std::optional<ws_peer_detail::websocket::stream<ws_peer_detail::tcp::socket>> ws;
    std::optional<ws_peer_detail::tcp::socket> raw;
    Request request;

    // The next text message; empty at the end of the connection.
    std::string read()
    {
        // A new buffer for each message keeps earlier text out of the result.
        ws_peer_detail::beast::flat_buffer buffer;
        ws_peer_detail::beast::error_code ec;
        ws->read(buffer, ec);
        // A normal close and a broken connection both end up here, and an empty text message gives
        // the same result.
        if (ec)
            return {};
        return ws_peer_detail::beast::buffers_to_string(buffer.data());
    }
    void send(std::string const& text)
    {
        // The stream remembers this choice for later writes, so send and send_binary each set it
        // again.
        ws->text(true);
        ws_peer_detail::beast::error_code ec;
        ws->write(ws_peer_detail::net::buffer(text), ec);
    }
    void send_binary(std::string const& bytes)
    {
        ws->binary(true);
        ws_peer_detail::beast::error_code ec;
        ws->write(ws_peer_detail::net::buffer(bytes), ec);
    }
    void ping()
    {
        ws_peer_detail::beast::error_code ec;
        ws->ping({}, ec);
    }
    void close()
    {
        ws_peer_detail::beast::error_code ec;
        // The blocking close also waits for the client's own close frame or an error.
        ws->close(ws_peer_detail::websocket::close_code::normal, ec);
    }
    // Waits until the client goes away.
    void wait_for_client_end()
    {
        if (ws) {
            // Messages that still arrive are read and dropped; reading also lets the stream handle
            // the client's close frame.
            while (true) {
                ws_peer_detail::beast::flat_buffer buffer;
                ws_peer_detail::beast::error_code ec;
                ws->read(buffer, ec);
                if (ec)
                    return;
            }
        }
        char byte;
        // recv gives 0 at an orderly end and -1 on an error, and both end the wait.
        while (raw && ::recv(raw->native_handle(), &byte, 1, 0) > 0) {
        }
    }
};

class ScriptedWsServer {
public:
    using Script = std::function<void(WsPeer&)>;

    // port 0 picks a free one. With answer_handshake false the script gets
    // the raw socket before any byte was read.
    explicit ScriptedWsServer(Script script, unsigned short port = 0, bool answer_handshake = true)
        : m_acceptor(m_context, { ws_peer_detail::net::ip::make_address("127.0.0.1"), port })
        , m_script(std::move(script))
        , m_answer_handshake(answer_handshake)
    {
        m_port = m_acceptor.local_endpoint().port();
        // Started last, because the thread uses the acceptor and the script at once.
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedWsServer() { stop(); }

    void stop()
    {
        // The first call does the work; the destructor after an explicit stop returns here.
        if (m_stopped.exchange(true))
            return;
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        {
            std::lock_guard lock(m_mutex);
            if (m_current >= 0)
                ::shutdown(m_current, SHUT_RDWR);
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    unsigned short port() const { return m_port; }
    std::string url(std::string const& target = "/") const { return "ws://127.0.0.1:" + std::to_string(m_port) + target; }

    std::vector<WsPeer::Request> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    int connections() const { return m_connections.load(); }

private:
    void serve()
    {
        while (!m_stopped) {
            ws_peer_detail::beast::error_code ec;
            ws_peer_detail::tcp::socket socket(m_context);
            m_acceptor.accept(socket, ec);
            // stop makes a waiting accept fail, which ends the thread.
            if (ec || m_stopped)
                return;
            ++m_connections;
            {
                std::lock_guard lock(m_mutex);
                m_current = socket.native_handle();
            }
            WsPeer peer;
            // A failed handshake or a throwing script ends this connection and leaves the server
            // running.
            try {
                if (m_answer_handshake) {
                    ws_peer_detail::beast::flat_buffer buffer;
                    ws_peer_detail::http::read(socket, buffer, peer.request);
                    {
                        std::lock_guard lock(m_mutex);
                        // Stored before the handshake is answered, so a client that is connected
                        // finds its request in requests().
                        m_requests.push_back(peer.request);
                    }
                    peer.ws.emplace(std::move(socket));
                    peer.ws->accept(peer.request);
                } else {
                    peer.raw.emplace(std::move(socket));
                }
                m_script(peer);
            } catch (std::exception const&) {
            }
            std::lock_guard lock(m_mutex);
            // Cleared while peer or socket still owns the descriptor, so stop does not shut down a
            // number that was already given back.
            m_current = -1;
        }
    }

    ws_peer_detail::net::io_context m_context;
    ws_peer_detail::tcp::acceptor m_acceptor;
    Script m_script;
    bool m_answer_handshake;
    unsigned short m_port { 0 };
    std::thread m_thread;
    std::atomic<bool> m_stopped { false };
    std::atomic<int> m_connections { 0 };
    mutable std::mutex m_mutex;
    int m_current { -1 };
    std::vector<WsPeer::Request> m_requests;
};

}
