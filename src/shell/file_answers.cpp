/*
 * Answers a request for a local file with all of it or one byte range, as a header followed by
 * chunks. local_file settles the path, range and headers, send_file opens the file, and next_chunk
 * and read_chunk then alternate until nothing remains. Disk reads are posted to file_reads under a
 * slot, and their results are posted back to the stream's executor for writing. The steps hand on
 * one shared FileAnswer, so an answer has a single chunk in memory and its descriptor closes when
 * the last holder lets go.
 */
#include "shell/file_answers.h"

#include <fcntl.h>
#include <unistd.h>

#include "shell/http_routes.h"

namespace qedrin::shell {

namespace {

constexpr std::uint64_t kMaxRangeBytes = 16ull << 20;
// File answers go out in chunks read off the network thread, a bounded number
// of chunks read at a time; the rest wait for a slot.
constexpr std::size_t kFileChunkBytes = 64u << 10;
constexpr auto kFileWriteTimeout = std::chrono::seconds(60);

}  // namespace

void HttpSession::local_file(const http::request<http::string_body>& req, std::string_view target, bool head_only) {
  const auto encoded = query_value(target, "path");
  if (!encoded) return text(req, http::status::bad_request, "파일 경로가 없습니다");
  auto resolved = resolve_local_file(*encoded, server_.options.file_scope);
  if (auto* e = std::get_if<LocalFileError>(&resolved))
    return text(req, static_cast<http::status>(e->status), e->message);
  const auto& file = std::get<ResolvedFile>(resolved);
  const ByteRange range = parse_range(field(req, http::field::range).value_or(""), file.size, kMaxRangeBytes);
  const std::string mime = mime_for_path(file.path);

  if (range.kind == ByteRange::unsatisfiable) {
    auto res = std::make_shared<http::response<http::string_body>>(http::status::range_not_satisfiable, req.version());
    // The size lets the client ask again with a range that fits.
    res->set(http::field::content_range, "bytes */" + std::to_string(file.size));
    res->set(http::field::accept_ranges, "bytes");
    res->keep_alive(req.keep_alive());
    return write(res);
  }
  const bool partial = range.kind == ByteRange::partial;
  const std::uint64_t first = partial ? range.first : 0;
  // Both ends of a range are inclusive, hence the + 1: bytes 100-199 are 100 bytes.
  const std::uint64_t len = partial ? range.last - range.first + 1 : file.size;
  auto res = std::make_shared<http::response<http::empty_body>>(
      partial ? http::status::partial_content : http::status::ok, req.version());
  res->set(http::field::content_type, mime);
  res->set(http::field::accept_ranges, "bytes");
  res->set(http::field::cache_control, "no-store");
  if (partial)
    res->set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                             "/" + std::to_string(file.size));
  res->keep_alive(req.keep_alive());
  // empty_body carries no content, so the length is set by hand; the chunks written after the
  // header must add up to it.
  res->content_length(len);
  if (head_only) return write_head_only(res);
  send_file(res, file.path, first, len);
}

// One file answer in flight: owns the descriptor and one chunk.
struct HttpSession::FileAnswer {
  FileAnswer() = default;
  // A copy would close the same descriptor twice.
  FileAnswer(const FileAnswer&) = delete;
  FileAnswer& operator=(const FileAnswer&) = delete;
  ~FileAnswer() {
    if (fd >= 0) ::close(fd);
  }
  std::shared_ptr<http::response<http::empty_body>> head;
  // Refers to *head, so head is declared before it and is destroyed after it.
  std::optional<http::response_serializer<http::empty_body>> serializer;
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t remain = 0;
  std::vector<char> chunk;
};

void HttpSession::send_file(std::shared_ptr<http::response<http::empty_body>> head, const std::filesystem::path& path,
                            std::uint64_t first, std::uint64_t len) {
  auto answer = std::make_shared<FileAnswer>();
  answer->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (answer->fd < 0) {
    answer.reset();
    // text() takes a request, so a stand-alone one is built with the version and keep-alive choice
    // that the head took from the real one.
    http::request<http::string_body> req(http::verb::get, "", head->version());
    req.keep_alive(head->keep_alive());
    return text(req, http::status::not_found, "파일을 열지 못했습니다");
  }
  answer->head = std::move(head);
  security_headers(*answer->head);
  answer->offset = first;
  answer->remain = len;
  answer->serializer.emplace(*answer->head);
  stream_.expires_after(kFileWriteTimeout);
  // The handler holds the session and the answer, which keeps the header being written alive until
  // the write ends.
  http::async_write_header(stream_, *answer->serializer,
                           [self = shared_from_this(), answer](beast::error_code ec, std::size_t) {
                             if (ec) return self->drop();
                             self->next_chunk(answer);
                           });
}

void HttpSession::next_chunk(std::shared_ptr<FileAnswer> answer) {
  // Also true at once for an empty file, whose answer is the header alone.
  if (answer->remain == 0) {
    const bool keep = answer->head->keep_alive();
    answer.reset();  // closes the file before this connection reads again
    if (keep) return read();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    return;
  }
  // A slot is held only while the chunk is read from disk: an answer whose
  // peer reads nothing then holds its own connection alone, never the
  // slots every other player needs.
  server_.file_slots.acquire([self = shared_from_this(), answer = std::move(answer)]() mutable {
    // This callback may run immediately or later on whichever thread releases a slot, so it only
    // posts the read. Once the slots are closed it is discarded, and the answer it holds goes with
    // it.
    net::post(*self->server_.file_reads,
              [self, answer = std::move(answer)]() mutable { self->read_chunk(std::move(answer)); });
  });
}

// On a file-read thread, holding a slot.
void HttpSession::read_chunk(std::shared_ptr<FileAnswer> answer) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(answer->remain, kFileChunkBytes));
  answer->chunk.resize(want);
  // pread takes its position from offset and leaves the descriptor's own untouched, so offset and
  // remain are the sole record of progress.
  const ssize_t got = ::pread(answer->fd, answer->chunk.data(), want, static_cast<off_t>(answer->offset));
  // Given back whether or not the read succeeded, and before the result is looked at; a path that
  // skipped this would lose the slot for good.
  server_.file_slots.release();
  net::post(stream_.get_executor(), [self = shared_from_this(), answer = std::move(answer), got]() mutable {
    // The file shrank or failed: the promised length cannot be kept.
    if (got <= 0) return self->drop();
    // A short read is sent as it is: if 40000 of 65536 bytes arrive, those 40000 go out and the
    // next round starts 40000 further on.
    answer->chunk.resize(static_cast<std::size_t>(got));
    answer->offset += static_cast<std::uint64_t>(got);
    answer->remain -= static_cast<std::uint64_t>(got);
    // Renewed for each chunk, so the limit applies to one write and not to the whole file.
    self->stream_.expires_after(kFileWriteTimeout);
    net::async_write(self->stream_, net::buffer(answer->chunk),
                     [self, answer](beast::error_code ec, std::size_t) mutable {
                       if (ec) return self->drop();
                       self->next_chunk(std::move(answer));
                     });
  });
}

// Ends the connection without completing the answer. After a header has gone out, the peer sees
// fewer bytes than Content-Length and can tell that the body is incomplete.
void HttpSession::drop() {
  beast::error_code ignored;
  stream_.socket().close(ignored);
}

}  // namespace qedrin::shell
