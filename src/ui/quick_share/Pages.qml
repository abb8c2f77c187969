pragma Singleton
import QtQuick
import Nivor.Ui

// What every page may do besides showing itself: a failure in a message bar,
// going back to the home, asking for a name.
QtObject {
    id: pages

    // Replaces the message that `bar` (a MessageBar) shows with the failure's
    // sentence; `failure` is a ShareFailure index.
    function showFailure(bar, failure) {
        if (bar)
            bar.show(CommonTexts.failureText(failure))
    }

    // Pops pages until the first one (the home) is on top.
    function backToHome(stack) {
        if (stack && stack.depth > 1)
            stack.pop(null)
    }

    // Opens the name dialog over `parent`'s window; `done` receives the
    // cleaned name, or null when the dialog was closed any other way.
    function askForName(parent, title, help, initial, done) {
        const dialog = nameDialog.createObject(parent, {
            title: title,
            help: help || "",
            initialText: initial || ""
        })
        if (!dialog) {
            done(null)
            return
        }
        dialog.finished.connect(function(name) {
            dialog.destroy()
            done(name)
        })
        dialog.open()
    }

    readonly property Component nameDialog: Component {
        NameDialog {}
    }
}
