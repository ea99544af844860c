// The parts of App that start background work: the fetch of the version lists, the folder picker,
// the installation and the report of its outcome.

#include "actions/selection.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "net/cancel.hpp"
#include "net/http.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "ui/gui/app_logic.hpp"
#include "ui/gui/desktop.hpp"

namespace brenmar::ui::gui {

namespace {

spdlog::logger& logger() { return log::get(log::GUI); }

} // namespace

void App::start_loading() {
    if (load.task) return;
    load.error.clear();
    load.error_host.clear();
    load.error_cause = {};
    // A cancelled installation's mark would refuse these requests too.
    if (!installation) net::allow_requests();
    try {
        load.task = spawn_waking([] { return load_metadata(); });
    } catch (const std::exception& e) {
        load.error = e.what();
    }
}

void App::add_location_picker() {
    picking_location = true;
    try {
        auto answer = pick_folder(current_location());
        spawn([answer = std::move(answer), sender = file_pick_sender, environment = environment]() mutable {
            std::optional<FilePickResult> result;
            try {
                if (auto path = answer.get(); path && text::is_valid_utf8(*path))
                    result = FilePickResult{std::move(*path), environment};
            } catch (const std::exception& e) {
                logger().error("{}", e.what());
            }
            sender.send(std::move(result));
            wake_window();
        });
    } catch (const std::exception& e) {
        // Without a task nothing would ever answer: give the window back at once.
        logger().error("{}", e.what());
        picking_location = false;
    }
}

void App::run_installation() {
    // Install is drawn disabled while a run is going; one run at a time.
    if (installation) return;
    // A line about the last run goes once the next attempt begins, whatever becomes of it.
    run.notice.clear();
    auto plan = plan_installation(*this);
    if (auto* refusal = std::get_if<Refusal>(&plan)) {
        show_dialog(make_dialog(DialogLevel::Error, refusal->title, refusal->message), nullptr);
        return;
    }
    run.cancelling = false;
    net::allow_requests();
    watch_progress();
    run.stages_at_start = stages_begun();
    try {
        InstallPlan& chosen = std::get<InstallPlan>(plan);
        run.plan = chosen;
        // The task owns its copy of the plan; later changes in the window do not reach it. A server
        // installed from the window is never started.
        installation = spawn_waking([plan = std::move(chosen)]() mutable {
            // The documents the installation reads are requested together, as on the command line.
            net::FetchScope run;
            actions::selection::check_before_fetching(plan);
            actions::selection::prefetch(plan);
            return actions::selection::install(std::move(plan));
        });
    } catch (const std::exception& e) {
        run.plan.reset();
        logger().error("{}", e.what());
        show_dialog(
            make_dialog(DialogLevel::Error, "Installation Failed", std::string("Failed to install: ") + e.what()),
            nullptr);
    }
}

void App::cancel_installation() {
    if (!installation || run.cancelling) return;
    run.cancelling = true;
    logger().info("Cancelling the installation");
    net::cancel_requests();
}

void App::ask_to_close() {
    Dialog question = make_dialog(DialogLevel::Info, "Installation Running", "Stop the installation and quit?");
    question.buttons = DialogButtons::YesNo;
    question.yes_label = "_Stop and Quit";
    question.no_label = "_Keep Installing";
    // Enter keeps the installation running.
    question.default_answer = DialogAnswer::No;
    show_dialog(std::move(question), [sender = job_sender](DialogAnswer answer) {
        sender.send([answer](App& app) {
            app.close.asking = false;
            if (answer == DialogAnswer::Yes) app.close.confirmed = true;
        });
        wake_window();
    });
}

void App::monitor_installation(Outcome outcome) {
    switch (outcome.kind) {
    case Outcome::Kind::Success:
        break;
    case Outcome::Kind::Failed:
        logger().error("{}", outcome.message);
        show_dialog(make_dialog(DialogLevel::Error, "Installation Failed", "Failed to install: " + outcome.message,
                                outcome.hint),
                    nullptr);
        return;
    case Outcome::Kind::Cancelled:
        logger().info("Installation cancelled");
        return;
    case Outcome::Kind::Abnormal:
        logger().error("{}", outcome.message);
        show_dialog(make_dialog(DialogLevel::Error, "Installation Failed", outcome.message), nullptr);
        return;
    }
    Dialog success = make_dialog(DialogLevel::Info, "Installation Successful",
                                 "Brenmar has been successfully installed.", success_detail(outcome));
    // Asked last, under where things went, so that the buttons answer the line above them.
    success.question = "Most mods require that you also download the Brenmar Standard Libraries mod and "
                       "place it in your mods folder.\n"
                       "Would you like to open BSL's modrinth page now?";
    success.buttons = DialogButtons::YesNo;
    success.yes_label = "Open _Mod Page";
    success.no_label = "_Close";
    success.folder = outcome.plan.location.string();
    show_dialog(std::move(success), [](DialogAnswer answer) {
        if (answer != DialogAnswer::Yes) return;
        std::string url = settings::companion_url();
        if (!open_uri(url))
            display_dialog("Failed to open modrinth", "Failed to open modrinth page for Brenmar Standard Libraries.\n"
                                                      "You can find it at " +
                                                          url);
    });
}

} // namespace brenmar::ui::gui
