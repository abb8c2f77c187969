import QtQuick
import Nivor.Ui

// askForName: opens the name dialog over this item's window; `done`
// receives the cleaned name, or null when the dialog closed any other way.
QtObject {
    id: asker
    property Item host: null

    function ask(title, help, initial, done) {
        // Without a window the dialog could never close: no name.
        if (!host || !host.Window.window) {
            done(null)
            return
        }
        const dialog = dialogComponent.createObject(host, {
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

    readonly property Component dialogComponent: Component {
        NameDialog {}
    }
}
