import QtQuick
import Nivor.Ui

// The home's header: the logo and name, then the appearance, language and
// account buttons. Narrow (below 300) it drops the name and the language's
// word; the account button follows the home's layout instead.
Item {
    id: header
    property HomeModel model
    property LanguageSetting languageSetting: null
    property AppearanceSetting appearanceSetting: null
    property bool wide: false
    signal chooseLanguage()
    signal chooseAppearance()
    signal openAccount()

    readonly property bool narrow: width < 300

    function languageWord(code) {
        switch (code) {
        case "en": return "English"
        case "th": return "ไทย"
        case "lo": return "ລາວ"
        }
        return code
    }
    readonly property string languageName: {
        if (!languageSetting)
            return ""
        if (languageSetting.value === AppLanguage.System)
            return languageWord(Qt.locale().name.split("_")[0])
        return languageWord(languageSetting.name)
    }
    readonly property string appearanceIcon: {
        if (!appearanceSetting)
            return "auto"
        switch (appearanceSetting.value) {
        case AppAppearance.Light: return "sun"
        case AppAppearance.Dark: return "moon"
        }
        return "auto"
    }

    implicitHeight: 48

    Row {
        id: brand
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        spacing: 10
        NivorLogo { anchors.verticalCenter: parent.verticalCenter }
        NivorText {
            anchors.verticalCenter: parent.verticalCenter
            visible: !header.narrow
            textStyle: "titleLarge"
            // One line: the style's line spacing would sit below the word and
            // lift it above the logo's centre.
            lineHeight: 1
            wrapMode: Text.NoWrap
            text: "Nivor"
        }
    }

    Row {
        id: buttons
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        spacing: 8
        readonly property real room: header.width - brand.width - 12

        HomePillButton {
            objectName: "home-appearance"
            label: qsTr("Appearance")
            onClicked: header.chooseAppearance()
            HomeIcon { name: header.appearanceIcon; size: 20; color: Theme.colors.text }
        }
        HomePillButton {
            id: languageButton
            objectName: "home-language"
            label: qsTr("Language")
            onClicked: header.chooseLanguage()
            HomeIcon { id: globe; name: "globe"; size: 20; color: Theme.colors.text; anchors.verticalCenter: parent.verticalCenter }
            NivorText {
                anchors.verticalCenter: parent.verticalCenter
                visible: !header.narrow
                width: Math.min(implicitWidth, 120)
                textStyle: "labelLarge"
                lineHeight: 1
                elide: Text.ElideRight
                maximumLineCount: 1
                text: header.languageName
            }
        }
        HomePillButton {
            id: accountButton
            objectName: "home-account"
            readonly property bool signedIn: header.model !== null && header.model.signedIn
            label: signedIn ? qsTr("Account") : qsTr("Sign in")
            innerSpacing: 8
            onClicked: header.openAccount()
            NivorText {
                anchors.verticalCenter: parent.verticalCenter
                visible: !accountButton.signedIn && header.wide
                textStyle: "labelLarge"
                lineHeight: 1
                text: qsTr("Sign in")
            }
            HomeIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: !accountButton.signedIn && !header.wide
                name: "signin"; size: 20; color: Theme.colors.text
            }
            NameBadge {
                anchors.verticalCenter: parent.verticalCenter
                visible: accountButton.signedIn
                size: 34
                accent: true
                name: header.model ? header.model.displayName : ""
                photo: header.model ? header.model.photo : null
            }
            NivorText {
                objectName: "home-account-name"
                anchors.verticalCenter: parent.verticalCenter
                visible: accountButton.signedIn && header.wide && header.model.infoLoaded && text !== ""
                width: Math.min(implicitWidth, 160)
                textStyle: "labelLarge"
                lineHeight: 1
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                text: header.model ? header.model.displayName : ""
            }
        }
    }
}
