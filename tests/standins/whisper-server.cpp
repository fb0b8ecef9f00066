// Stand-in for the whisper speech server:
//   -m model --host 127.0.0.1 --port N -t threads
// GET "/" tells readiness; POST "/inference" (multipart: file,
// response_format, language) answers SRT text. Control: "srt", plus the
// server keys of standin_http.h.
#include "standin_http.h"

int main(int argc, char** argv) {
  auto c = standin::start(argc, argv);
  standin::serve(c, "/", [](const standin::Request& req, const standin::Json& ctl) {
    standin::Answer a;
    if (req.target() != "/inference" || req.method() != standin::http::verb::post) {
      a.status = 404;
      a.body = R"({"error":"not found"})";
      return a;
    }
    a.content_type = "text/plain; charset=utf-8";
    a.body = ctl.value("srt", std::string("1\n00:00:00,000 --> 00:00:02,500\n안녕하세요 고객센터입니다\n\n"
                                          "2\n00:00:02,500 --> 00:00:05,000\n네 문의드릴게 있어서요\n\n"));
    return a;
  });
}
