#include <gtest/gtest.h>

#include "http/response_head.hpp"
#include "http/router.hpp"

namespace {

using http::Request;
using http::Response;

// The application's route table, each handler answering with its endpoint
// name and the parameter it was given.
http::Router AppRoutes() {
    http::Router router;
    auto echo = [](std::string name) {
        return [name](Request& request) { return Response::Html(name + ":" + request.parameter); };
    };
    router.Add("/static/<path:filename>", {"GET"}, "static", echo("static"));
    router.Add("/", {"GET", "POST"}, "Index", echo("Index"));
    router.Add("/message", {"post"}, "message", echo("message"));
    router.Add("/uploads/<filename>", {"GET"}, "Upload", echo("Upload"));
    router.Add("/files/<path:filename>", {"GET"}, "Share", echo("Share"));
    return router;
}

struct Answer {
    unsigned status;
    std::string body;
    std::string allow;
    std::string location;
};

Answer Send(const http::Router& router, http::Verb method, const std::string& target) {
    http::Fields headers;
    Request request;
    request.method = method;
    request.target = target;
    request.path = http::TargetPath(target, request.query);
    request.headers = &headers;
    Response response = router.Dispatch(request);
    Answer answer{static_cast<unsigned>(response.status), {}, {}, {}};
    if (response.status == http::Status::ok) {
        answer.body = response.body;
    }
    answer.allow = response.FieldValue("Allow").value_or("");
    answer.location = response.FieldValue("Location").value_or("");
    return answer;
}

TEST(Router, MatchesDecodedPathsToTheirHandlers) {
    const auto router = AppRoutes();
    struct Case {
        http::Verb method;
        const char* target;
        unsigned status;
        const char* body;
    };
    const std::vector<Case> cases = {
        {http::Verb::get, "/", 200, "Index:"},
        {http::Verb::post, "/", 200, "Index:"},
        {http::Verb::get, "/?x=1", 200, "Index:"},
        {http::Verb::post, "/message", 200, "message:"},
        {http::Verb::get, "/uploads/a%20b.png", 200, "Upload:a b.png"},
        {http::Verb::get, "/files/sub/%E4%BD%A0.txt", 200, "Share:sub/你.txt"},
        // An encoded slash is a separator once decoded.
        {http::Verb::get, "/files/sub%2Fb.txt", 200, "Share:sub/b.txt"},
        {http::Verb::get, "/static/css/site.css", 200, "static:css/site.css"},
        {http::Verb::get, "http://host:8001/files/a.txt", 200, "Share:a.txt"},
        // HEAD runs the GET handler.
        {http::Verb::head, "/uploads/x", 200, "Upload:x"},
        {http::Verb::get, "/uploads/a/b", 404, ""},
        {http::Verb::get, "/uploads/", 404, ""},
        {http::Verb::get, "/files/", 404, ""},
        {http::Verb::get, "/nothing", 404, ""},
        {http::Verb::get, "/message/", 404, ""},
    };
    for (const Case& c : cases) {
        const Answer answer = Send(router, c.method, c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
    }
}

TEST(Router, RefusesOtherMethodsNamingTheAllowedOnes) {
    const auto router = AppRoutes();
    const Answer getMessage = Send(router, http::Verb::get, "/message");
    EXPECT_EQ(getMessage.status, 405u);
    EXPECT_EQ(getMessage.allow, "OPTIONS, POST");
    const Answer putPage = Send(router, http::Verb::put, "/");
    EXPECT_EQ(putPage.status, 405u);
    EXPECT_EQ(putPage.allow, "GET, HEAD, OPTIONS, POST");
    const Answer options = Send(router, http::Verb::options, "/files/a.txt");
    EXPECT_EQ(options.status, 200u);
    EXPECT_EQ(options.allow, "GET, HEAD, OPTIONS");
    EXPECT_EQ(options.body, "");
    const Answer server = Send(router, http::Verb::options, "*");
    EXPECT_EQ(server.status, 200u);
    EXPECT_EQ(server.allow, "GET, HEAD, OPTIONS, POST");
}

TEST(Router, RedirectsRunsOfSlashesToTheMergedPath) {
    const auto router = AppRoutes();
    const Answer merged = Send(router, http::Verb::get, "//files//a%20b.txt?x=1");
    EXPECT_EQ(merged.status, 308u);
    EXPECT_EQ(merged.location, "/files/a%20b.txt?x=1");
    // Merging must lead somewhere: otherwise it is a plain 404.
    EXPECT_EQ(Send(router, http::Verb::get, "//nothing//here").status, 404u);
    EXPECT_EQ(Send(router, http::Verb::get, "/uploads//a/b").status, 404u);
}

TEST(Router, BuildsUrlsForEndpoints) {
    const auto router = AppRoutes();
    EXPECT_EQ(router.UrlFor("Upload", "a b#?.png"), "/uploads/a%20b%23%3F.png");
    EXPECT_EQ(router.UrlFor("Upload", "sub/x"), "/uploads/sub%2Fx");
    EXPECT_EQ(router.UrlFor("Share", "sub/你.txt"), "/files/sub/%E4%BD%A0.txt");
    EXPECT_EQ(router.UrlFor("Upload", "~!$&'()*+,:;=@-._"), "/uploads/~!$&'()*+,:;=@-._");
    EXPECT_EQ(router.UrlFor("none", "x"), "");
}

}  // namespace
