; Installer of Backup Quillo for 64-bit Windows, built on Debian with
; makensis:
;
;   makensis -V2 -DBUILD_DIR=/abs/build/win -DOUT_DIR=/abs/build/win/installer \
;     packaging/quillo-backup.nsi
;
; BUILD_DIR is the cross build's folder; QUILLO_BACKUP_EXE,
; QUILLO_BACKUP_CLI_EXE, QUILLO_ZIP_EXE and QUILLO_FOLDER_ACL_EXE (the
; helper that protects the backup folder) name the programs one by one
; instead, QUILLO_OUTFILE the installer, QUILLO_VERSION its version,
; QUILLO_PUBLISHER the publisher the uninstall entry names and
; QUILLO_TASK_TIME the daily task's time ("22:00"). Paths are absolute:
; makensis works in the script's own folder. The build passes copies of the
; programs without their debug sections.
;
; It installs the three programs under Program Files (always there, where
; ordinary users cannot change them: the daily task runs them), a
; Start-menu shortcut and one in the user's Startup folder (the window
; starts minimised and waits on the taskbar), creates C:\Quillo\Backup,
; for SYSTEM, the Administrators and the installing user only, with an
; example ConfigBackup.ini when there is none, and offers a daily scheduled task
; that runs the backup without a window. The uninstaller removes the
; programs, the shortcuts and the task; C:\Quillo\Backup, which holds the
; configuration and the backups, is left alone.
;
; Silent: "setup.exe /S" installs everything, the task included (add
; /NOTASK to leave it out); "uninstall.exe /S" removes it again.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef QUILLO_VERSION
  !define QUILLO_VERSION "0.1.0"
!endif
; The programs: named one by one, or found where a build folder (BUILD_DIR,
; as scripts/build-windows passes it) puts them.
!ifdef BUILD_DIR
  !ifndef QUILLO_BACKUP_EXE
    !define QUILLO_BACKUP_EXE "${BUILD_DIR}/app/win32/quillo-backup.exe"
  !endif
  !ifndef QUILLO_BACKUP_CLI_EXE
    !define QUILLO_BACKUP_CLI_EXE "${BUILD_DIR}/app/cli/quillo-backup-cli.exe"
  !endif
  !ifndef QUILLO_ZIP_EXE
    !define QUILLO_ZIP_EXE "${BUILD_DIR}/tools/quillo-zip.exe"
  !endif
  !ifndef QUILLO_FOLDER_ACL_EXE
    !define QUILLO_FOLDER_ACL_EXE "${BUILD_DIR}/packaging/quillo-folder-acl.exe"
  !endif
!endif
!ifndef QUILLO_BACKUP_EXE | QUILLO_BACKUP_CLI_EXE | QUILLO_ZIP_EXE | QUILLO_FOLDER_ACL_EXE
  !error "Define BUILD_DIR, or QUILLO_BACKUP_EXE, QUILLO_BACKUP_CLI_EXE, QUILLO_ZIP_EXE and QUILLO_FOLDER_ACL_EXE"
!endif
; As the programs' own version resource names the company.
!ifndef QUILLO_PUBLISHER
  !define QUILLO_PUBLISHER "Quillo"
!endif
!ifndef QUILLO_OUTFILE
  !ifdef OUT_DIR
    !define QUILLO_OUTFILE "${OUT_DIR}/quillo-backup-setup.exe"
  !else
    !define QUILLO_OUTFILE "quillo-backup-setup.exe"
  !endif
!endif
; When the daily task runs, in the local time of the machine.
!ifndef QUILLO_TASK_TIME
  !define QUILLO_TASK_TIME "22:00"
!endif

!define PRODUCT "Backup Quillo"
!define TASK_NAME "Backup Quillo"
!define BACKUP_DIR "C:\Quillo\Backup"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BackupQuillo"

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "x64.nsh"
!include "WinMessages.nsh"

Name "${PRODUCT}"
OutFile "${QUILLO_OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${QUILLO_VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${QUILLO_VERSION}"
VIAddVersionKey "ProductVersion" "${QUILLO_VERSION}"
VIAddVersionKey "LegalCopyright" ""

; No page to choose the folder: the programs go to Program Files only.
Page components
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The window waits on the taskbar from the Startup folder, so an update or
; an uninstall usually finds it running, and a running program cannot be
; replaced. It is asked to close as its own close button would ask it; it
; refuses while a backup is under way, and then the user is told.
!define WINDOW_CLASS "TBackupForm1"
!macro CLOSE_WINDOW_FUNCTION prefix
Function ${prefix}CloseRunningWindow
  StrCpy $1 0
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 == 0
      Return
    ${EndIf}
    ${If} $1 >= 20
      ${ExitDo}
    ${EndIf}
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    Sleep 250
    IntOp $1 $1 + 1
  ${Loop}
  MessageBox MB_OK|MB_ICONSTOP \
      "O ${PRODUCT} está fazendo um backup. Espere o fim e tente de novo." /SD IDOK
  Abort
FunctionEnd
!macroend
!insertmacro CLOSE_WINDOW_FUNCTION ""
!insertmacro CLOSE_WINDOW_FUNCTION "un."

Section "!${PRODUCT}" SecPrograms
  Call CloseRunningWindow
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=quillo-backup.exe" "${QUILLO_BACKUP_EXE}"
  File "/oname=quillo-backup-cli.exe" "${QUILLO_BACKUP_CLI_EXE}"
  File "/oname=quillo-zip.exe" "${QUILLO_ZIP_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The Start menu of every user of the machine; the Startup folder of the
  ; user who installs, whose session the window waits in.
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\quillo-backup.exe"
  SetShellVarContext current
  CreateShortCut "$SMSTARTUP\${PRODUCT}.lnk" "$INSTDIR\quillo-backup.exe" "" "" 0 SW_SHOWMINIMIZED

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${QUILLO_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillo-backup.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${QUILLO_PUBLISHER}"
  ; In KB, as Programs and Features shows it: what is in the folder now.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Pasta C:\Quillo\Backup" SecBackupFolder
  SectionIn RO
  CreateDirectory "${BACKUP_DIR}"
  ; The folder holds the FTP password and the backups. Made under C:\ it
  ; would inherit the drive root's access list, which lets every local user
  ; read it and add files: it gets a protected list of its own (SYSTEM and
  ; the Administrators full control, the installing user modify, nothing
  ; inherited), also when an earlier install made it. Before the example
  ; configuration, which then inherits the list.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\quillo-folder-acl.exe" "${QUILLO_FOLDER_ACL_EXE}"
  nsExec::ExecToLog '"$PLUGINSDIR\quillo-folder-acl.exe" "${BACKUP_DIR}"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "quillo-folder-acl: $0"
    MessageBox MB_OK|MB_ICONSTOP \
        "Não foi possível proteger a pasta ${BACKUP_DIR}." /SD IDOK
    Abort
  ${EndIf}
  ; The configuration is the customer's: an existing one is never replaced.
  ${IfNot} ${FileExists} "${BACKUP_DIR}\ConfigBackup.ini"
    SetOutPath "${BACKUP_DIR}"
    SetOverwrite off
    File "/oname=ConfigBackup.ini" "ConfigBackup.example.ini"
    SetOverwrite on
  ${EndIf}
SectionEnd

; Writes one line of the task definition as UTF-16.
!macro TaskLine text
  FileWriteUTF16LE $R0 `${text}$\r$\n`
!macroend

; The daily task's definition. schtasks takes a task with a daily trigger
; from an XML file on every Windows since Vista, and Wine's schtasks takes
; it only that way. UTF-16 with its byte-order mark, as Task Scheduler
; itself exports it.
Function WriteTaskXml
  InitPluginsDir
  ; A folder may be named with "&" ("C:\Quillo & Cia"): in XML it is "&amp;".
  ${WordReplace} "$INSTDIR" "&" "&amp;" "+" $R1
  FileOpen $R0 "$PLUGINSDIR\task.xml" w
  FileWriteWord $R0 0xFEFF
  !insertmacro TaskLine '<?xml version="1.0" encoding="UTF-16"?>'
  !insertmacro TaskLine '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">'
  !insertmacro TaskLine '  <RegistrationInfo><Description>${PRODUCT}: backup diário do banco de dados</Description></RegistrationInfo>'
  !insertmacro TaskLine '  <Triggers><CalendarTrigger>'
  !insertmacro TaskLine '    <StartBoundary>2024-01-01T${QUILLO_TASK_TIME}:00</StartBoundary>'
  !insertmacro TaskLine '    <Enabled>true</Enabled>'
  !insertmacro TaskLine '    <ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>'
  !insertmacro TaskLine '  </CalendarTrigger></Triggers>'
  !insertmacro TaskLine '  <Principals><Principal id="Author"><LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel></Principal></Principals>'
  !insertmacro TaskLine '  <Settings>'
  !insertmacro TaskLine '    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>'
  !insertmacro TaskLine '    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>'
  !insertmacro TaskLine '    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>'
  !insertmacro TaskLine '    <StartWhenAvailable>true</StartWhenAvailable>'
  !insertmacro TaskLine '    <ExecutionTimeLimit>PT4H</ExecutionTimeLimit>'
  !insertmacro TaskLine '    <Enabled>true</Enabled>'
  !insertmacro TaskLine '  </Settings>'
  !insertmacro TaskLine '  <Actions Context="Author"><Exec><Command>$R1\quillo-backup-cli.exe</Command></Exec></Actions>'
  !insertmacro TaskLine '</Task>'
  FileClose $R0
FunctionEnd

Section "Backup diário (Agendador de Tarefas)" SecTask
  ; Runs as the installing user when that user is logged on, so the
  ; database folder is reached with the user's own rights and drives; a
  ; day missed while the machine was off runs when it is next on.
  Call WriteTaskXml
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Create /F /TN "${TASK_NAME}" /XML "$PLUGINSDIR\task.xml"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "schtasks: $0"
    MessageBox MB_OK|MB_ICONEXCLAMATION \
        "Não foi possível criar a tarefa agendada (${TASK_NAME})." /SD IDOK
  ${EndIf}
SectionEnd

Function .onInit
  ; A 64-bit program: its registry view is the 64-bit one.
  SetRegView 64
  ; Program Files, whatever /D= asked: a folder ordinary users may write
  ; would let them replace the programs the daily task runs.
  StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOTASK" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecTask} 0
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  Call un.CloseRunningWindow
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Delete /F /TN "${TASK_NAME}"'
  Pop $0

  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  SetShellVarContext current
  Delete "$SMSTARTUP\${PRODUCT}.lnk"

  Delete "$INSTDIR\quillo-backup.exe"
  Delete "$INSTDIR\quillo-backup-cli.exe"
  Delete "$INSTDIR\quillo-zip.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; C:\Quillo\Backup stays: it holds the configuration and the backups.
SectionEnd
