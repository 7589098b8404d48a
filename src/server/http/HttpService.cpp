/*
 * Opens, binds and listens in the constructor, so an address that cannot be bound throws there,
 * and leaves the rest to the shared Listener that start() and shutdown() call.
 */
#include "HttpService.h"

#include "HttpListener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

namespace duplora::scores {

HttpService::HttpService(net::io_context &context, const tcp::endpoint &listen, Options options,
                         const HttpHandler &handler, Metrics &metrics, const ServiceLog &log)
    : listener_(std::make_shared<Listener>(context, std::move(options), handler, metrics, log))
{
    auto &acceptor = listener_->acceptor;
    acceptor.open(listen.protocol());
    // This option and v6_only act on the bind below, so they must be set before it.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (listen.protocol() == tcp::v6())
        acceptor.set_option(net::ip::v6_only(true));
    acceptor.bind(listen);
    acceptor.listen(net::socket_base::max_listen_connections);
}

HttpService::~HttpService() = default;

tcp::endpoint HttpService::localEndpoint() const
{
    return listener_->acceptor.local_endpoint();
}

void HttpService::start()
{
    // Runs on the acceptor's strand; the captured shared_ptr keeps the Listener alive until then.
    net::post(listener_->acceptor.get_executor(), [listener = listener_] {
        listener->accept();
        listener->sweepIdle();
    });
}

void HttpService::shutdown(std::function<void()> drained)
{
    listener_->shutdown(std::move(drained));
}

} // namespace duplora::scores

