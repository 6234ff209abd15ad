/*
 * Keeps one routing tree per HTTP method and resolves each request to a shared handler chain.
 * RouterGroup methods prefix paths and put a snapshot of the group's middleware in front, then
 * addRoute threads the path's segments into the method's tree. Prepare later splits the request
 * path the same way, and matchNode walks the tree trying a static child, then the parameter child,
 * then the catch-all. When nothing matches, Prepare hands over one of two prebuilt chains, the
 * slash redirect or the not-found chain, which rebuildFallbacks keeps in step with the engine's
 * middleware.
 */
#include "httpserver/engine.h"

#include <stdexcept>
#include <vector>

namespace httpserver {

// One tree level per path segment: a node has at most one parameter child and one catch-all child,
// and route is set only where a bound path ends. The transparent comparator lets lookups use a
// string_view segment without building a string.
struct Engine::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::unique_ptr<Node> param;
  std::string param_name;
  std::unique_ptr<Node> catch_all;
  std::string catch_all_name;
  std::optional<Route> route;
};

namespace {

// "/a/b/" -> {"a", "b", ""}; "/" -> {""}. Paths not starting with "/" have no segments.
bool splitPath(std::string_view path, std::vector<std::string_view>* out) {
  out->clear();
  // A trailing slash leaves an empty last segment, so "/a/b" and "/a/b/" are distinct routes; this
  // is what lets Prepare find the other form and redirect to it.
  if (path.empty() || path[0] != '/') return false;
  path.remove_prefix(1);
  for (;;) {
    std::size_t slash = path.find('/');
    out->push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

// Drops one trailing slash of the base and adds one before a relative part lacking it: base "/"
// with "/api" gives "/api", and "/v1" with "users" gives "/v1/users". An empty relative part keeps
// the base exactly as it is.
std::string joinPaths(std::string_view base, std::string_view relative) {
  if (relative.empty()) return std::string(base);
  std::string out(base);
  if (!out.empty() && out.back() == '/') out.pop_back();
  if (relative.front() != '/') out.push_back('/');
  out.append(relative);
  return out;
}

// Redirects to the path with the trailing slash added or removed: the engine
// only sends requests here when that other path has a route for the method.
void redirectTrailingSlash(RequestContext& c) {
  std::string target = c.RawPath();
  // The size check keeps the root "/" from turning into an empty target; any other path toggles
  // its last slash, and the raw query is carried over unchanged.
  if (target.size() > 1 && target.back() == '/') {
    target.pop_back();
  } else {
    target.push_back('/');
  }
  if (!c.RawQuery().empty()) target += "?" + c.RawQuery();
  // 307 keeps the method and body for non-GET requests, which a client could otherwise replay as
  // GET after a 301.
  c.Redirect(c.Method() == "GET" ? 301 : 307, std::move(target));
  c.Abort();
}

}  // namespace

RouterGroup RouterGroup::Group(std::string_view relative_path, HandlersChain middleware) const {
  // Copies the parent's middleware, so later Use calls on either group do not reach the other.
  HandlersChain combined = middleware_;
  for (auto& m : middleware) combined.push_back(std::move(m));
  return RouterGroup(engine_, joinPaths(base_, relative_path), std::move(combined));
}

void RouterGroup::Use(HandlerFunc middleware) { middleware_.push_back(std::move(middleware)); }

void RouterGroup::Handle(std::string_view method, std::string_view relative_path, HandlersChain handlers,
                         RouteOptions options) {
  // Middleware is captured at bind time: a Use on this group after Handle does not reach routes
  // already bound.
  HandlersChain combined = middleware_;
  for (auto& h : handlers) combined.push_back(std::move(h));
  engine_->addRoute(method, joinPaths(base_, relative_path), std::move(combined), options);
}

// Starts at base "/" and builds the fallback chains at once, so Prepare has a chain to hand out
// even before any Use or NoRoute.
Engine::Engine() : RouterGroup(this, "/", {}) { rebuildFallbacks(); }
Engine::~Engine() = default;

void Engine::Use(HandlerFunc middleware) {
  // Rebuilding here means the not-found and redirect chains get middleware added through
  // Engine::Use even after NoRoute or after routes were bound.
  RouterGroup::Use(std::move(middleware));
  rebuildFallbacks();
}

void Engine::NoRoute(HandlersChain handlers) {
  no_route_ = std::move(handlers);
  rebuildFallbacks();
}

void Engine::rebuildFallbacks() {
  HandlersChain not_found = middleware_;
  not_found.insert(not_found.end(), no_route_.begin(), no_route_.end());
  no_route_chain_ = std::make_shared<const HandlersChain>(std::move(not_found));
  HandlersChain redirect = middleware_;
  redirect.push_back(redirectTrailingSlash);
  redirect_chain_ = std::make_shared<const HandlersChain>(std::move(redirect));
}

void Engine::addRoute(std::string_view method, const std::string& path, HandlersChain handlers,
                      RouteOptions options) {
  std::vector<std::string_view> segments;
  if (!splitPath(path, &segments)) throw std::invalid_argument("route path must begin with '/': " + path);
  // A method's tree is created by its first route; for a method with no tree, match finds nothing.
  auto& root = trees_[std::string(method)];
  if (!root) root = std::make_unique<Node>();
  Node* node = root.get();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view seg = segments[i];
    if (!seg.empty() && seg[0] == ':') {
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->param_name = std::string(seg.substr(1));
      } else if (node->param_name != seg.substr(1)) {
        throw std::invalid_argument("conflicting parameter names in route " + path);
      }
      node = node->param.get();
    } else if (!seg.empty() && seg[0] == '*') {
      if (i + 1 != segments.size()) throw std::invalid_argument("catch-all must end the route " + path);
      if (!node->catch_all) {
        node->catch_all = std::make_unique<Node>();
        node->catch_all_name = std::string(seg.substr(1));
      }
      node = node->catch_all.get();
    } else {
      auto it = node->statics.find(seg);
      if (it == node->statics.end()) it = node->statics.emplace(std::string(seg), std::make_unique<Node>()).first;
      node = it->second.get();
    }
  }
  // Binding the same method and path twice throws instead of replacing the chain.
  if (node->route) throw std::invalid_argument("route bound twice: " + std::string(method) + " " + path);
  node->route = Route{std::make_shared<const HandlersChain>(std::move(handlers)), options};
}

namespace {

// Node and Route are private to Engine, so they come in as template arguments from Engine::match,
// which may name them.
template <class Node, class Route>
const Route* matchNode(const Node* node, const std::vector<std::string_view>& segs, std::size_t i, Params* params) {
  if (i == segs.size()) return node->route ? &*node->route : nullptr;
  std::string_view seg = segs[i];
  // Backtracking search: a static child wins, and when its subtree fails the parameter child is
  // tried, its pushed parameter popped again if that fails too.
  if (auto it = node->statics.find(seg); it != node->statics.end()) {
    if (const Route* r = matchNode<Node, Route>(it->second.get(), segs, i + 1, params)) return r;
  }
  // A parameter never binds an empty segment, so "/u/" does not match "/u/:id".
  if (node->param && !seg.empty()) {
    params->emplace_back(node->param_name, std::string(seg));
    if (const Route* r = matchNode<Node, Route>(node->param.get(), segs, i + 1, params)) return r;
    params->pop_back();
  }
  if (node->catch_all && node->catch_all->route) {
    std::string rest;
    for (std::size_t j = i; j < segs.size(); ++j) {
      rest.push_back('/');
      rest.append(segs[j]);
    }
    params->emplace_back(node->catch_all_name, std::move(rest));
    return &*node->catch_all->route;
  }
  return nullptr;
}

}  // namespace

const Engine::Route* Engine::match(const std::string& method, std::string_view path, Params* params) const {
  auto tree = trees_.find(method);
  if (tree == trees_.end()) return nullptr;
  std::vector<std::string_view> segments;
  if (!splitPath(path, &segments)) return nullptr;
  params->clear();
  return matchNode<Node, Route>(tree->second.get(), segments, 0, params);
}

RouteOptions Engine::Prepare(RequestContext& c) const {
  Params params;
  // Matched on the path as sent, each parameter decoded after: an id holding
  // "/" arrives as "%2F" and stays one segment.
  const std::string& sent = c.RawPath().empty() ? c.Path() : c.RawPath();
  if (const Route* r = match(c.Method(), sent, &params)) {
    // PathUnescape keeps "+" as it is, so a parameter sent as "a+b" stays "a+b".
    for (auto& param : params) param.second = PathUnescape(param.second);
    c.SetHandlers(r->handlers, std::move(params));
    return r->options;
  }
  const std::string& path = c.Path();
  // The other form is built from the decoded path; the root and CONNECT requests never redirect.
  // Example: GET "/users/" with only "/users" bound matches the other form and gets the redirect
  // chain, which runs inline.
  if (path.size() > 1 && c.Method() != "CONNECT") {
    std::string other = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
    Params ignored;
    if (match(c.Method(), other, &ignored) != nullptr) {
      c.SetHandlers(redirect_chain_, {});
      return {.run_inline = true};
    }
  }
  // Everything else runs the not-found chain with default options, so it is not marked to run on
  // the I/O thread.
  c.SetHandlers(no_route_chain_, {});
  return {};
}

}  // namespace httpserver
