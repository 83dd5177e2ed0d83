// `velmora-dev project-db`: the project database from the command line.
//   project-db migrate FILE   create or upgrade FILE to the current schema
//   project-db load FILE      print the stored Project as JSON with sorted keys
//   project-db save FILE      replace what FILE holds with the Project read as JSON on stdin
// A failure prints the error's full text on stderr and exits with 1.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "subcommand.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store_persistence/project.hpp"

namespace {

using namespace velmora;
namespace persistence = velmora::store_persistence;

int fail(const Error& e) {
    const std::string text = e.full_text();
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

runtime::Task<Result<std::string>> load(std::string path) {
    auto pool = co_await persistence::open_project_database(path);
    if (!pool.ok()) co_return Err(std::move(pool).error());
    auto tx = co_await sqlite_manager::acquire_database_connection(*pool);
    if (!tx.ok()) co_return Err(std::move(tx).error());
    auto project = co_await persistence::load_project_from_database(*tx);
    if (!project.ok()) co_return Err(std::move(project).error());
    std::string out;
    json::Writer w(out);
    store::write_sorted(w, *project);
    co_return out;
}

runtime::Task<Status> save(std::string path, store::Project project) {
    auto pool = co_await persistence::open_project_database(path);
    if (!pool.ok()) co_return Err(std::move(pool).error());
    co_return co_await persistence::save_project_to_database(*pool, std::move(project));
}

runtime::Task<Status> migrate(std::string path) {
    auto pool = co_await persistence::open_project_database(path);
    if (!pool.ok()) co_return Err(std::move(pool).error());
    co_return Status{};
}

int run_project_db(std::vector<std::string> args) {
    if (args.size() != 2 || (args[0] != "migrate" && args[0] != "load" && args[0] != "save")) {
        std::fputs("usage: velmora-dev project-db migrate|load|save FILE\n", stderr);
        return 2;
    }
    runtime::Runtime rt({.worker_threads = 1});
    if (args[0] == "migrate") {
        auto r = rt.block_on(migrate(args[1]));
        return r.ok() ? 0 : fail(r.error());
    }
    if (args[0] == "load") {
        auto r = rt.block_on(load(args[1]));
        if (!r.ok()) return fail(r.error());
        std::fwrite(r->data(), 1, r->size(), stdout);
        std::fputc('\n', stdout);
        return 0;
    }
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto project = json::from_text<store::Project>(input);
    if (!project.ok()) return fail(project.error());
    auto r = rt.block_on(save(args[1], std::move(*project)));
    return r.ok() ? 0 : fail(r.error());
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("project-db", "migrate, load or save a project database", run_project_db);
