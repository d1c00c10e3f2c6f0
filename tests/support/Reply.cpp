/*
 * Turns the outcome of one operation into an HTTP response, or into a connection that fails in a
 * chosen way. Send decides whether the operation runs at all and whether that happens before or
 * after the damage; Encode then picks the media type and compression, and the SendWhole, SendHalf
 * and SendSlowly methods register the body. The library calls their content providers only after
 * the handler has returned, so each provider owns its bytes.
 */
#include "tests/support/Reply.h"

#include <stdexcept>

#include <zlib.h>

namespace kivtest {
namespace {

using nlohmann::json;

constexpr char kJson[] = "application/json";
// Sent with status 200 and, where the operation answers in JSON, with the JSON media type, so that
// only parsing the body reveals it.
constexpr char kWebPage[] = "<html><body>Sign in to use this network.</body></html>";

/// The media type of an operation's answer, or null where that is not JSON.
const char* JsonType(Operation operation) {
    switch (operation) {
        case Operation::LookUp:
        case Operation::CreateExchange:
        case Operation::FirstClosurePage:
        case Operation::LaterClosurePage: return "application/vnd.changeset+json";
        case Operation::Put:
        case Operation::Sync:
        case Operation::Download:
        case Operation::Discard: return nullptr;
        default: return kJson;
    }
}

std::string Gzip(std::string text) {
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // format.
    constexpr int kGzipWindowBits = MAX_WBITS + 16;
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, kGzipWindowBits, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
    // The bound covers the worst case, so a single deflate call with Z_FINISH can complete the
    // stream.
    std::string packed(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(text.data());
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    const int result = deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    // Checked after deflateEnd, so that the stream's memory is released before the throw.
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return packed;
}

}  // namespace

void Reply::Send(Operation operation, const std::optional<Fault>& fault,
                 const std::function<Answer()>& perform) {
    // The operation runs before the response is touched, so if it throws, the caller can still
    // send an error.
    if (!fault) {
        return SendWhole(200, Encode(operation, perform()));
    }
    switch (fault->kind) {
        case Fault::Kind::Status: return SendError(fault->status, "scripted fault");
        case Fault::Kind::Redirect: return response_.set_redirect(decoyUrl_, fault->status);
        case Fault::Kind::Reset: return connection_.Reset();
        case Fault::Kind::Stall:
            // Waits by the hour until the client hangs up or the server is being destroyed, the
            // two cases in which Wait returns false.
            while (connection_.Wait(std::chrono::hours(1))) {
            }
            return connection_.Reset();
        case Fault::Kind::Garbage:
            return SendWhole(200, {JsonType(operation) ? JsonType(operation) : "text/html", kWebPage});
        case Fault::Kind::SlowError:
            return SendSlowly(fault->status, ErrorBody("scripted fault"), fault->duration);
        case Fault::Kind::Delay:
            // Sends as if there were no fault once the time is up. If the client leaves earlier,
            // the operation doesn't run.
            return connection_.Wait(fault->duration) ? Send(operation, std::nullopt, perform)
                                                     : connection_.Reset();
        case Fault::Kind::CutOff: {
            Body body = Encode(operation, perform());
            // Half of an empty body would be a complete answer, so "{}" takes its place and is cut
            // after "{".
            return SendHalf(body.bytes.empty() ? Body{kJson, "{}"} : std::move(body));
        }
        case Fault::Kind::LostAnswer:
            // Reset only marks the connection, which closes after the handler returns. The client
            // thus sees the failure once the operation has taken effect, and an error thrown by it
            // can't be sent either.
            connection_.Reset();
            perform();
            return;
        case Fault::Kind::Hook: {
            Answer answer = perform();
            // Edits before encoding, so the changed JSON is compressed like any other. Operations
            // that don't answer in JSON are unaffected, as Encode takes only their bytes.
            fault->edit(answer.json);
            return SendWhole(200, Encode(operation, std::move(answer)));
        }
    }
}

void Reply::SendError(int status, const std::string& reason) {
    SendWhole(status, ErrorBody(reason));
}

Reply::Body Reply::ErrorBody(const std::string& reason) {
    // The reason may quote a request that is not UTF-8.
    return {kJson, json{{"detail", reason}}.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Reply::Body Reply::Encode(Operation operation, Answer answer) {
    const char* type = JsonType(operation);
    if (!type) {
        return {"application/octet-stream", std::move(answer.bytes)};
    }
    if (!gzip_) {
        return {type, answer.json.dump()};
    }
    // Set here rather than on sending, because errors and the garbage page skip Encode and go out
    // uncompressed.
    response_.set_header("Content-Encoding", "gzip");
    return {type, Gzip(answer.json.dump())};
}

// Bodies go through content providers, which the library doesn't compress of its own accord.

void Reply::SendWhole(int status, Body body) {
    response_.status = status;
    // The size is read first, because the capture below moves the bytes away. An empty body leaves
    // just the status.
    if (const std::size_t size = body.bytes.size(); size > 0) {
        response_.set_content_provider(size, body.type,
                                       [bytes = std::move(body.bytes)](std::size_t, std::size_t, auto& sink) {
                                           return sink.write(bytes.data(), bytes.size());
                                       });
    }
}

void Reply::SendHalf(Body body) {
    response_.status = 200;
    response_.set_content_provider(body.bytes.size(), body.type,
                                   [bytes = body.bytes](std::size_t, std::size_t, auto& sink) {
                                       sink.write(bytes.data(), bytes.size() / 2);
                                       // The full length has been announced, so giving up here
                                       // leaves the client with a body that is too short.
                                       return false;
                                   });
}

void Reply::SendSlowly(int status, Body body, std::chrono::milliseconds duration) {
    response_.status = status;
    // Whole milliseconds for each byte: 50 ms over the 27 bytes of {"detail":"scripted fault"}
    // gives pauses of 1 ms. The body must not be empty, as its size is the divisor.
    const auto pause = duration / std::ssize(body.bytes);
    response_.set_content_provider(
        body.bytes.size(), body.type,
        [bytes = body.bytes, pause, &connection = connection_](std::size_t at, std::size_t, auto& sink) {
            // Writes one byte a call, and the library calls again with `at` moved on by one. A
            // client that hangs up ends the answer at once.
            return connection.Wait(pause) && sink.write(&bytes.at(at), 1);
        });
}

}  // namespace kivtest
