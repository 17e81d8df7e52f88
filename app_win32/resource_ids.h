#pragma once

// Resource and control ids of the dialog templates. The numbers are the old
// program's; the resource script and the dialog code both include this file,
// so it holds only #defines that windres understands.

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_FERROWICK_UPDATER_DIALOG 102
#define IDP_SOCKETS_INIT_FAILED 103
#define IDR_MAINFRAME 128
#define IDR_COMMON_CONTROLS_MANIFEST 1024

// Controls the code never addresses.
#define IDC_STATIC (-1)

#define IDC_UPDATE_ZR 1000
#define IDC_PROGRESS 1002
#define IDC_SELF_UPDATE 1003
#define IDC_PORT_COMBO 1009
#define IDC_EEP_BACKUP 1010
#define IDC_BACKUP_PATH 1012
#define IDC_UPLOAD_CHECK 1014
#define IDC_ERASE 1015
#define IDC_DROP_RAW_CHECK 1020
#define IDC_CLEAN_UP 1021
#define IDC_UPDATE 1025
#define IDC_DELETE_CHECK 1026
#define IDC_READ_BACK_CHECK 1027

// The server settings form, new in this program: ids of its own range.
#define IDD_SERVER_SETTINGS 140
#define IDC_SETTINGS_HOST 1100
#define IDC_SETTINGS_PORT 1101
#define IDC_SETTINGS_PORT_SPIN 1102
#define IDC_SETTINGS_TLS 1103
#define IDC_SETTINGS_UPLOAD_USER 1104
#define IDC_SETTINGS_UPLOAD_PASSWORD 1105
#define IDC_SETTINGS_UPDATE_USER 1106
#define IDC_SETTINGS_UPDATE_PASSWORD 1107
#define IDC_SETTINGS_PUBLIC_KEY 1108
#define IDC_SETTINGS_TARGET 1109
#define IDC_SETTINGS_HIDING 1110
#define IDC_SETTINGS_STATUS 1111

// The system menu's About command: any id from 16 to 31 opens the box.
#define IDM_ABOUTBOX 0x0010
