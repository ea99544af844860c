#pragma once

// What the dialogs and the picker share of the GTK thread (desktop.cpp): handing it work, whether
// GTK could start, an answer that a window gives back once, and placing a window over the main one.

#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace brenmar::ui::gui {

// Queues a job for the GTK thread's main loop; jobs run in order, after GTK's initialisation.
void post(std::function<void()> job);

// Whether GTK started (on the GTK thread only).
bool gtk_ready();

// Marks window as transient for the main window and centres it over it (on the GTK thread).
void place_over_parent(GtkWidget* window);

template <class T> struct Reply {
    explicit Reply(T fallback_value) : fallback(std::move(fallback_value)) {}
    std::promise<T> promise;
    // The answer when the dialog goes away without one.
    T fallback;
    bool done = false;
    void set(T value) {
        if (done) return;
        done = true;
        promise.set_value(std::move(value));
    }
};

template <class T> void delete_reply(gpointer data, GClosure*) {
    auto* reply = static_cast<std::shared_ptr<Reply<T>>*>(data);
    // A dialog destroyed without an answer still releases its waiting task.
    (*reply)->set((*reply)->fallback);
    delete reply;
}

} // namespace brenmar::ui::gui
