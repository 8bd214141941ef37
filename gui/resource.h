// Identifiers of the dialog program's resources: the dialog and its
// controls, the icons and the string table. Shared by the resource script
// and the sources, so it holds nothing but #define lines.
#ifndef OSTREL_GUI_RESOURCE_H
#define OSTREL_GUI_RESOURCE_H

#define IDD_MAIN 100

#define IDI_MAIN 100
#define IDI_MAIN_SMALL 101

// Each filter check box is followed by its partner control, with the next id.
#define IDC_BEGIN_CHECK 101
#define IDC_BEGIN_EDIT 102
#define IDC_END_CHECK 103
#define IDC_END_EDIT 104
#define IDC_ACCOUNT_CHECK 105
#define IDC_ACCOUNT_EDIT 106
#define IDC_SLINK_CHECK 107
#define IDC_SLINK_EDIT 108
#define IDC_SRCADDR_CHECK 109
#define IDC_SRCADDR_EDIT 110
#define IDC_DSTADDR_CHECK 111
#define IDC_DSTADDR_EDIT 112
#define IDC_SRCPORT_CHECK 113
#define IDC_SRCPORT_EDIT 114
#define IDC_DSTPORT_CHECK 115
#define IDC_DSTPORT_EDIT 116
#define IDC_PROTO_CHECK 117
#define IDC_PROTO_EDIT 118
#define IDC_CLASS_CHECK 119
#define IDC_CLASS_COMBO 120
#define IDC_FORMAT_COMBO 121
#define IDC_REPORT_COMBO 122
#define IDC_UNIT_COMBO 123
#define IDC_AGGSTEP_EDIT 124
#define IDC_OUTFILE_EDIT 125
#define IDC_OUTFILE_BROWSE 126
#define IDC_VIEW_CHECK 127
#define IDC_PATH_EDIT 128
#define IDC_PATH_BROWSE 129
#define IDC_PROGRESS 130
#define IDC_START 131
#define IDC_CANCEL 132

#define IDS_CLASS_INCOMING 10
#define IDS_CLASS_OUTGOING 11
#define IDS_CLASS_PAID 12
#define IDS_FORMAT_CSV 20
#define IDS_FORMAT_MYSQL 21
#define IDS_REPORT_RAW 30
#define IDS_REPORT_AGGREGATED 31
#define IDS_REPORT_SUMMARY 32
#define IDS_UNIT_BYTES 40
#define IDS_UNIT_KB 41
#define IDS_UNIT_MB 42
#define IDS_PROGRESS_FORMAT 200
#define IDS_ERROR_CAPTION 300
#define IDS_BAD_FIELD 301
#define IDS_NOT_ENOUGH_FILTER 302
#define IDS_NO_AGGREGATION 303
#define IDS_NO_SUMMARY 304
#define IDS_CANNOT_OPEN_OUTPUT 305
#define IDS_BAD_AGGREGATION_STEP 306
#define IDS_LABEL_BEGIN 310
#define IDS_LABEL_END 311
#define IDS_LABEL_ACCOUNT 312
#define IDS_LABEL_SRCADDR 313
#define IDS_LABEL_DSTADDR 314
#define IDS_LABEL_SRCPORT 315
#define IDS_LABEL_DSTPORT 316
#define IDS_LABEL_PROTOCOL 317
#define IDS_LABEL_AGGSTEP 318

// Private window messages between the worker, the start-up and the dialog.
#define UM_INIT_CONTROLS (WM_USER + 1)
#define UM_WORKER_DONE (WM_USER + 10)
#define UM_PROGRESS_START (WM_USER + 11)
#define UM_PROGRESS_POS (WM_USER + 12)
#define UM_PROGRESS_END (WM_USER + 13)

#endif
