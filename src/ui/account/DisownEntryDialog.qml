import QtQuick
import Nivor.Ui

// "This wasn't you?" before an entry is disowned; `from` and `to` are the
// names as shown (never empty).
AccountDialog {
    property string from
    property string to
    title: qsTr("This wasn't you?")
    text: qsTr("Nivor will sign %1 out, end any session it has open, and stop %2 letting devices in without approval. Then set a new password on %2 before turning it on again.").arg(from).arg(to)
    confirmText: qsTr("Yes, not me")
    confirmKey: "entry-not-me-confirm"
}
