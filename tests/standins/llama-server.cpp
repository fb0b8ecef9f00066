// Stand-in for the llama.cpp language server:
//   -m model --host 127.0.0.1 --port N -c 8192 -ngl 99 -t threads
// GET "/health" tells readiness; POST "/completion" answers {"content": ...}.
// Control: "content" (one answer for every request) or "contents" (answers
// in turn, the last one repeating), plus the server keys of standin_http.h.
// Without either, a request with a json_schema gets "{}" and any other a
// short summary. "rules": a list of {"prompt_contains", and any of
// "content", "status", "delay_ms"}; the first rule whose text the request's
// prompt holds decides that answer (so requests of two callers can be told
// apart).
#include <atomic>

#include "standin_http.h"

int main(int argc, char** argv) {
  auto c = standin::start(argc, argv);
  static std::atomic<std::size_t> served{0};
  standin::serve(c, "/health", [](const standin::Request& req, const standin::Json& ctl) {
    standin::Answer a;
    if (req.target() != "/completion" || req.method() != standin::http::verb::post) {
      a.status = 404;
      a.body = R"({"error":"not found"})";
      return a;
    }
    auto body = standin::Json::parse(req.body(), nullptr, false);
    std::size_t n = served++;
    std::string content;
    if (ctl.contains("contents") && ctl["contents"].is_array() && !ctl["contents"].empty()) {
      const auto& list = ctl["contents"];
      content = list[std::min(n, list.size() - 1)].get<std::string>();
    } else if (ctl.contains("content")) {
      content = ctl["content"].get<std::string>();
    } else if (body.is_object() && body.contains("json_schema")) {
      content = "{}";
    } else {
      content = "상담 요약: 제품 문의 통화입니다.";
    }
    if (ctl.contains("rules") && ctl["rules"].is_array() && body.is_object() && body.contains("prompt")) {
      const std::string prompt = body["prompt"].is_string() ? body["prompt"].get<std::string>() : "";
      for (const auto& rule : ctl["rules"]) {
        if (prompt.find(rule.value("prompt_contains", std::string("\x01"))) == std::string::npos) continue;
        standin::sleep_ms(rule.value("delay_ms", 0L));
        if (rule.contains("status")) a.status = rule["status"].get<unsigned>();
        if (rule.contains("content")) content = rule["content"].get<std::string>();
        break;
      }
    }
    standin::Json out;
    out["content"] = content;
    out["stop"] = true;
    a.body = out.dump();
    return a;
  });
}
