import QtQuick
import Quorel.App

// The shell: shown once the start-up has succeeded.
Rectangle {
    id: shell
    objectName: "quorelShell"
    color: Theme.colors.surface
}
