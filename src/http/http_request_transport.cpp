#include "http/http_request_transport.h"

#include "http/http_request.h"
#include "platform/run_loop.h"

PostResponse HttpRequestTransport::post(const std::string& url, std::span<const std::uint8_t> body, const PostLimits& limits) {
    PostResponse out;
    const auto parsed = Url::parse(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
        out.error = "Unable to create request (bad url?)";
        return out;
    }
    auto request = HttpRequest::requestWithURL(*parsed);
    request->appendPostData(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    request->setRequestMethod("POST");
    // The answer limit holds as the bytes arrive, and a compressed answer is inflated as it
    // arrives too, so the deadline below covers the inflation.
    request->setMaxResponseBodySize(limits.maxBody);
    request->setShouldWaitToInflateCompressedResponses(false);
    const double total = std::chrono::duration<double>(limits.total).count();
    request->setTimeOutSeconds(total);
    // The time-out counts silence; the whole call also ends at the total limit.
    auto loop = RunLoop::current();
    const auto deadline = loop->addTimer(total, false, HttpRequest::kRunLoopMode, [request] { request->cancel(); });
    request->startSynchronous();
    loop->remove(deadline);
    if (const ErrorPtr e = request->error()) {
        out.error = e->code == HttpRequestCancelledErrorType ? "The request timed out" : e->description;
        return out;
    }
    const std::optional<std::string> data = request->responseData();
    if (data && data->size() > limits.maxBody) {
        out.error = "The answer is larger than " + std::to_string(limits.maxBody) + " bytes";
        return out;
    }
    out.status = request->responseStatusCode();
    if (data) out.body.assign(data->begin(), data->end());
    return out;
}
