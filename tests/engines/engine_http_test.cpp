#include "engines/engine_http.h"

#include <gtest/gtest.h>

#include "engine_servers.h"
#include "support/standins.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::engines {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qedrin::testing::set_standin_control;
using test::FakeSettings;
using test::requests_to;

TEST(RemoteUrlSetting, TrimsBlanksAndTrailingSlashes) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> base;
  } cases[] = {
      {"http://gpu.example:8080", "http://gpu.example:8080"},
      {"  http://gpu.example:8080///  ", "http://gpu.example:8080"},
      {"http://gpu.example/api/", "http://gpu.example/api"},
      {" ///  ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<missing>"));
    FakeSettings s;
    // The last row leaves the key out of the map altogether, which is a different path from a
    // stored empty text but has the same result.
    if (c.stored) s.values["remote_llama_url"] = *c.stored;
    auto got = remote_url_setting(s.reader(), "remote_llama_url");
    // This has to stop the test on a mismatch, since c.base is dereferenced below on the strength
    // of got alone.
    ASSERT_EQ(got.has_value(), c.base.has_value());
    if (got) {
      EXPECT_EQ(got->address, *c.base);
      EXPECT_TRUE(got->remote);
    }
  }
  FakeSettings broken;
  // A settings read that fails gives no address, just as a missing key does; the caller gets no
  // error to handle.
  broken.fail = true;
  EXPECT_FALSE(remote_url_setting(broken.reader(), "remote_llama_url"));
}

TEST(EngineRequests, TimeoutsPerForm) {
  // Requests are only built here, never sent, so neither a server on port 1 nor the audio file is
  // needed.
  EngineBase base = local_base(1);
  EXPECT_EQ(base.address, "http://127.0.0.1:1");
  EXPECT_EQ(completion_json_request(base, "p", 512, Json::object()).timeout, 900s);
  EXPECT_EQ(completion_text_request(base, "p").timeout, 1800s);
  EXPECT_EQ(inference_request(base, "/x/input.wav").timeout, 3600s);
}

// Members are set up in the order they are declared, and each needs the one before it: the program
// is placed, the server starts it and waits until it is ready, then the base takes its port.
// Googletest builds a new fixture for each test, so every test starts with its own server.
class LlamaClientTest : public qedrin::testing::RuntimeDirTest {
 protected:
  fs::path program_ = qedrin::testing::place_standin(runtime_.path(), "llama", "llama-server");
  test::StandinServer server_{program_, "/health"};
  EngineBase local_ = local_base(server_.port());
  FakeSettings settings_;

  // Readiness probes go to /health on the same program, so the log has to be filtered by target
  // before requests are counted.
  std::vector<nlohmann::json> completions() { return requests_to(program_, "/completion"); }
};

TEST_F(LlamaClientTest, RequestBodiesGoOutInNameOrder) {
  set_standin_control(program_, {{"content", "  {\"a\":1}\n"}});
  // The schema puts z before a on purpose. The keys of the request itself go out sorted by name,
  // but the schema inside must keep its own order.
  Json schema = Json::parse(R"({"type":"object","properties":{"z":{"type":"string"},"a":{"type":"number"}}})");
  auto json = llama_complete_json(local_, "<start_of_turn>user\n지시\n", 256, schema, settings_.reader());
  ASSERT_TRUE(json.ok()) << json.error();
  // Blanks around the content are trimmed; what lies between is left as it came.
  EXPECT_EQ(*json, "{\"a\":1}");
  auto text = llama_complete_text(local_, "요약해", settings_.reader());
  ASSERT_TRUE(text.ok()) << text.error();

  auto reqs = completions();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["content_type"], "application/json");
  // The body is compared as text, because parsing it first would hide the key order that this test
  // is about.
  EXPECT_EQ(reqs[0]["body"],
            R"({"json_schema":{"type":"object","properties":{"z":{"type":"string"},"a":{"type":"number"}}},)"
            R"("n_predict":256,"prompt":"<start_of_turn>user\n지시\n","stop":["<end_of_turn>","[end of text]"],)"
            R"("temperature":0.0})");
  EXPECT_EQ(reqs[1]["body"],
            R"({"n_predict":512,"prompt":"요약해","stop":["<end_of_turn>","[end of text]"],"temperature":0.2})");

  // The short form takes only a port and fills in the token limit itself, which must come out as
  // 512.
  ASSERT_TRUE(complete_json_local("p", Json::object(), server_.port()).ok());
  EXPECT_NE(completions().back()["body"].get<std::string>().find(R"("n_predict":512)"), std::string::npos);
}

TEST(RemoteKeyAllowed, OnlyTheIssuingServiceOverHttpsOrLoopback) {
  struct Case {
    const char* address;
    const char* service;
    bool allowed;
  } cases[] = {
      {"https://svc.example/gpu/llama", "https://svc.example/gpu", true},
      {"https://SVC.example:443/gpu/whisper", "https://svc.example/gpu", true},
      {"https://svc.example/gpu", "https://svc.example/gpu", true},
      {"http://127.0.0.1:8080/llama", "http://127.0.0.1:8080", true},
      {"https://svc.example/gpux", "https://svc.example/gpu", false},
      {"https://svc.example/gpu/../admin", "https://svc.example/gpu", false},
      {"https://svc.example:8443/gpu/llama", "https://svc.example/gpu", false},
      {"https://svc.example.evil/gpu/llama", "https://svc.example/gpu", false},
      {"https://svc.example@evil.example/gpu", "https://svc.example/gpu", false},
      {"http://svc.example/gpu/llama", "https://svc.example/gpu", false},
      // Plain http to anyone but this machine never carries it, paired or not.
      {"http://192.168.0.20:18090", "http://192.168.0.20:18090", false},
      {"http://localhost:8080/llama", "http://localhost:8080", false},
      {"http://127.0.0.1:8081", "http://127.0.0.1:8080", false},
      {"192.168.0.20:18090", "192.168.0.20:18090", false},
      {"https://svc.example/gpu", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " for " + c.service);
    EXPECT_EQ(remote_key_allowed(c.address, c.service), c.allowed);
  }
}

// Two servers here: the paired service and a hand-typed engine address.
TEST_F(LlamaClientTest, KeyGoesOnlyToTheServiceThatIssuedIt) {
  // A second folder gives this server its own log, so the requests of the two can be told apart.
  fs::path typed_program = qedrin::testing::place_standin(runtime_.path(), "lan", "llama-server");
  test::StandinServer typed_server(typed_program, "/health");
  // Both bases are marked remote and differ only in address, so the mark alone cannot decide who
  // gets the key.
  EngineBase typed{local_base_address(typed_server.port()), true};
  EngineBase service{local_.address, true};
  settings_.values["remote_gpu_key"] = "sk-remote";
  // The added slash must not keep the stored service address from matching the base.
  settings_.values["remote_gpu_url"] = local_.address + "/";
  ASSERT_TRUE(llama_complete_text(typed, "p", settings_.reader()).ok());
  ASSERT_TRUE(llama_complete_text(service, "p", settings_.reader()).ok());
  // The key stays in the settings; only the service it belongs to is gone.
  settings_.values.erase("remote_gpu_url");
  ASSERT_TRUE(llama_complete_text(service, "p", settings_.reader()).ok());

  auto typed_reqs = requests_to(typed_program, "/completion");
  ASSERT_EQ(typed_reqs.size(), 1u);
  EXPECT_TRUE(typed_reqs[0]["authorization"].is_null());
  auto reqs = completions();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["authorization"], "Bearer sk-remote");
  EXPECT_TRUE(reqs[1]["authorization"].is_null()) << "no service paired: the key goes nowhere";
}

TEST_F(LlamaClientTest, BearerKeyOnlyOnRemoteRequests) {
  EngineBase remote{local_.address, true};  // a "remote" server that happens to be here
  settings_.values["remote_gpu_url"] = local_.address;
  // The blanks around the key must not reach the header, which is checked below as "Bearer
  // sk-remote".
  settings_.values["remote_gpu_key"] = "  sk-remote  ";
  // The four calls run in a fixed order that the indexes below rely on: local base, remote with a
  // key, remote with a blank key, remote with no key stored.
  ASSERT_TRUE(llama_complete_text(local_, "p", settings_.reader()).ok());
  ASSERT_TRUE(llama_complete_text(remote, "p", settings_.reader()).ok());
  // A key of nothing but blanks counts as no key, so no empty Bearer header goes out.
  settings_.values["remote_gpu_key"] = "   ";
  ASSERT_TRUE(llama_complete_text(remote, "p", settings_.reader()).ok());
  settings_.values.erase("remote_gpu_key");
  ASSERT_TRUE(llama_complete_text(remote, "p", settings_.reader()).ok());

  auto reqs = completions();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_TRUE(reqs[0]["authorization"].is_null());
  EXPECT_EQ(reqs[1]["authorization"], "Bearer sk-remote");
  EXPECT_TRUE(reqs[2]["authorization"].is_null());
  EXPECT_TRUE(reqs[3]["authorization"].is_null());
  // The readiness probes never carry it either.
  for (const auto& r : requests_to(program_, "/health")) EXPECT_TRUE(r["authorization"].is_null());
}

TEST_F(LlamaClientTest, Answers) {
  struct Case {
    const char* name;
    nlohmann::json control;
    bool ok;
    std::string text;  // the answer, or the start of the error
  } cases[] = {
      {"no content", {{"body", R"({"stop":true})"}}, true, ""},
      {"blank content", {{"content", " \n\t "}}, true, ""},
      {"content not text", {{"body", R"({"content":5})"}}, true, ""},
      {"503", {{"status", 503}, {"body", "busy"}}, false, "llama-server HTTP 503"},
      {"404", {{"status", 404}}, false, "llama-server HTTP 404"},
  };
  // The server keeps running and the control is replaced before each request, so a case sees only
  // its own answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_standin_control(program_, c.control);
    auto got = llama_complete_json(local_, "p", 512, Json::object(), settings_.reader());
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? *got : got.error());
    // The whole text is compared, so the 503 case also shows that the server's body, "busy", stays
    // out of the error.
    EXPECT_EQ(got.ok() ? *got : got.error(), c.text);
  }
  // A 2xx answer that is not JSON gives the client's decoding text, no prefix.
  for (const char* body : {"<html>oops</html>", ""}) {
    SCOPED_TRACE(body);
    set_standin_control(program_, {{"body", body}});
    auto got = llama_complete_text(local_, "p", settings_.reader());
    ASSERT_FALSE(got.ok());
    // The expected words are taken from the parser itself, so the test does not depend on how the
    // JSON library phrases its errors.
    auto decoded = parse_lenient(body);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(got.error(), decoded.error());
  }
  // JSON that is no object has no `content`: an empty answer.
  for (const char* body : {"[1,2]", "\"content\"", "7"}) {
    SCOPED_TRACE(body);
    set_standin_control(program_, {{"body", body}});
    // "content" as a bare JSON string is a value and not a key, so it yields nothing, like the
    // array and the number.
    auto got = llama_complete_text(local_, "p", settings_.reader());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, "");
  }
}

TEST_F(LlamaClientTest, SendFailuresAndTimeouts) {
  // Nothing is expected to listen on a port just found free, so the connection fails at once.
  auto refused = llama_complete_text(local_base(free_local_port()), "p", settings_.reader());
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 tests for a prefix. The rest of the message comes from the layer below
  // and is left open.
  EXPECT_EQ(refused.error().rfind("llama-server 요청 실패: ", 0), 0u) << refused.error();

  set_standin_control(program_, {{"delay_ms", 3000}});
  HttpRequest slow = completion_text_request(local_, "p");
  // The builder allows 1800 s, so the request is built first, shortened, and then sent by the
  // lower-level call.
  slow.timeout = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto timed_out = send_completion(slow, local_, settings_.reader());
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().rfind("llama-server 요청 실패: ", 0), 0u) << timed_out.error();
  // The limit lies between the 300 ms timeout and the 3000 ms delay, so passing means that the
  // client gave up and did not wait for the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

// Built in the same order as the llama fixture, but this server is probed at "/" and each test
// also gets an audio file to upload.
class WhisperClientTest : public qedrin::testing::RuntimeDirTest {
 protected:
  fs::path program_ = qedrin::testing::place_standin(runtime_.path(), "whisper", "whisper-server");
  test::StandinServer server_{program_, "/"};
  EngineBase local_ = local_base(server_.port());
  FakeSettings settings_;
  // Zero bytes and three letters are enough, since the upload does not require a valid audio file.
  fs::path wav_ = runtime_.write_file("tmp/job-1-0/input.wav", std::string(44, '\0') + "pcm");
};

TEST_F(WhisperClientTest, MultipartPartsInOrder) {
  auto segs = whisper_inference_request(local_, wav_, settings_.reader());
  ASSERT_TRUE(segs.ok()) << segs.error();
  ASSERT_EQ(segs->size(), 2u);  // the stand-in's default answer: two cues
  EXPECT_EQ((*segs)[1].text, "네 문의드릴게 있어서요");
  EXPECT_DOUBLE_EQ((*segs)[1].start, 2.5);

  auto reqs = requests_to(program_, "/inference");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["content_type"].get<std::string>().rfind("multipart/form-data; boundary=", 0), 0u);
  // The array keeps the order of the parts. Only the file part carries a file name and a content
  // type; the other two are plain fields.
  EXPECT_EQ(reqs[0]["form"],
            nlohmann::json::parse(R"([{"name":"file","filename":"input.wav","content_type":"audio/wav"},
                                                       {"name":"response_format"},{"name":"language"}])"));
  EXPECT_EQ(reqs[0]["response_format"], "srt");
  EXPECT_EQ(reqs[0]["language"], "ko");
  EXPECT_TRUE(reqs[0]["authorization"].is_null());
}

TEST_F(WhisperClientTest, HandTypedAddressGetsNoKey) {
  settings_.values["remote_gpu_key"] = "sk-remote";
  // This address is only compared with the base, never called, so no server has to be there.
  settings_.values["remote_gpu_url"] = local_base_address(free_local_port());  // the service is elsewhere
  ASSERT_TRUE(whisper_inference_request({local_.address, true}, wav_, settings_.reader()).ok());
  // Now the same address is the paired service, and the same call carries the key.
  settings_.values["remote_gpu_url"] = local_.address;
  ASSERT_TRUE(whisper_inference_request({local_.address, true}, wav_, settings_.reader()).ok());
  auto reqs = requests_to(program_, "/inference");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[0]["authorization"].is_null());
  EXPECT_EQ(reqs[1]["authorization"], "Bearer sk-remote");
}

TEST_F(WhisperClientTest, Answers) {
  // A success with zero segments is a valid outcome: blank text, JSON without text, an empty body
  // and words that form no cue all give an empty list, not an error. Only the HTTP status makes a
  // case fail.
  struct Case {
    const char* name;
    nlohmann::json control;
    bool ok;
    std::size_t segments;
    std::string text;  // first segment's text, or the error
  } cases[] = {
      {"json text", {{"body", R"({"text":"  안녕하세요  "})"}}, true, 1, "안녕하세요"},
      {"json blank text", {{"body", R"({"text":"  "})"}}, true, 0, ""},
      {"json without text", {{"body", R"({"result":"x"})"}}, true, 0, ""},
      {"empty body", {{"body", ""}}, true, 0, ""},
      {"plain words", {{"body", "hello"}}, true, 0, ""},
      {"500", {{"status", 500}}, false, 0, "whisper-server HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_standin_control(program_, c.control);
    auto got = whisper_inference_request(local_, wav_, settings_.reader());
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error());
    if (!got.ok()) {
      EXPECT_EQ(got.error(), c.text);
      continue;
    }
    // The count has to be right before the first segment is read, or the index could run past the
    // end.
    ASSERT_EQ(got->size(), c.segments);
    if (c.segments) {
      EXPECT_EQ((*got)[0].text, c.text);
      // A JSON answer with only text has no times, so its single segment starts and ends at 0.
      EXPECT_EQ((*got)[0].start, 0.0);
      EXPECT_EQ((*got)[0].end, 0.0);
    }
  }
}

TEST_F(WhisperClientTest, MissingWavFailsBeforeConnecting) {
  // The log is counted before and after, so an unchanged number shows that the failed call sent no
  // inference request.
  auto before = requests_to(program_, "/inference").size();
  auto got = whisper_inference_request(local_, runtime_.path() / "nope.wav", settings_.reader());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "오디오 첨부 실패: No such file or directory");
  EXPECT_EQ(requests_to(program_, "/inference").size(), before);

  // Here the file exists and can be attached, so the failure comes from the connection and carries
  // the other prefix.
  auto refused = whisper_inference_request(local_base(free_local_port()), wav_, settings_.reader());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("whisper-server 요청 실패: ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace qedrin::engines
