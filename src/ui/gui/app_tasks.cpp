// The parts of App that start background work: the folder picker, the installation and the
// report of its outcome.

#include "errors.hpp"
#include "log.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "ui/gui/app_logic.hpp"
#include "ui/gui/desktop.hpp"

namespace brenmar::ui::gui {

namespace {

spdlog::logger& logger() { return log::get(log::GUI); }

} // namespace

void App::add_location_picker() {
    picking_location = true;
    try {
        auto answer = pick_folder(current_location());
        spawn([answer = std::move(answer), sender = file_pick_sender, redraw = request_redraw,
               environment = environment]() mutable {
            std::optional<FilePickResult> result;
            try {
                if (auto path = answer.get(); path && text::is_valid_utf8(*path))
                    result = FilePickResult{std::move(*path), environment};
            } catch (const std::exception& e) {
                logger().error("{}", e.what());
            }
            sender.send(std::move(result));
            if (redraw) redraw();
        });
    } catch (const std::exception& e) {
        // Without a task nothing would ever answer: give the window back at once.
        logger().error("{}", e.what());
        picking_location = false;
    }
}

void App::run_installation() {
    auto plan = plan_installation(*this);
    if (auto* refusal = std::get_if<Refusal>(&plan)) {
        display_dialog(refusal->title, refusal->message);
        return;
    }
    try {
        // The task owns its copy of the plan; later changes in the window do not reach it.
        auto task = spawn([plan = std::get<InstallPlan>(std::move(plan))]() mutable { run_plan(std::move(plan)); });
        installation = std::move(task);
    } catch (const std::exception& e) {
        logger().error("{}", e.what());
        display_dialog("Installation Failed", std::string("Failed to install: ") + e.what());
    }
}

void App::monitor_installation(Task<void> task) {
    try {
        task.get();
    } catch (const InstallerError& e) {
        logger().error("{}", e.message);
        display_dialog("Installation Failed", "Failed to install: " + e.message);
        return;
    } catch (...) {
        std::string message = abnormal_end_message(std::current_exception());
        logger().error("{}", message);
        display_dialog("Installation Failed", message);
        return;
    }
    display_dialog_ext("Installation Successful",
                       "Brenmar has been successfully installed.\n"
                       "Most mods require that you also download the Brenmar Standard Libraries mod and place it in "
                       "your mods folder.\n"
                       "Would you like to open BSL's modrinth page now?",
                       DialogButtons::YesNo, [](DialogAnswer answer) {
                           if (answer != DialogAnswer::Yes) return;
                           std::string url = settings::companion_url();
                           if (!open_uri(url))
                               display_dialog("Failed to open modrinth",
                                              "Failed to open modrinth page for Brenmar Standard Libraries.\n"
                                              "You can find it at " +
                                                  url);
                       });
}

} // namespace brenmar::ui::gui
