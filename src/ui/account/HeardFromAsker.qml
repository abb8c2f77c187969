import QtQuick
import Nivor.Ui

// askHeardFrom: after a sign-in, asks a just-created account where it heard
// of Nivor (once) and sends the answer; `done` runs when that is over.
QtObject {
    id: asker
    property Item host: null

    function ask(session, done) {
        if (!session || !session.justCreated || !host || !host.Window.window) {
            done()
            return
        }
        const dialog = dialogComponent.createObject(host)
        if (!dialog) {
            done()
            return
        }
        dialog.finished.connect(function(answer) {
            dialog.destroy()
            session.answerHeardFromLater(answer)
            done()
        })
        dialog.open()
    }

    readonly property Component dialogComponent: Component {
        HeardFromDialog {}
    }
}
