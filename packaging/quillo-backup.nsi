; Installer of Backup Quillo for 64-bit Windows, built on Debian with
; makensis:
;
;   makensis -V2 -DBUILD_DIR=/abs/build/win -DOUT_DIR=/abs/build/win/installer \
;     packaging/quillo-backup.nsi
;
; BUILD_DIR is the cross build's folder; QUILLO_BACKUP_EXE,
; QUILLO_BACKUP_CLI_EXE, QUILLO_ZIP_EXE, QUILLO_FOLDER_ACL_EXE (the helper
; that protects the backup folder) and QUILLO_NEW_CONFIG_EXE (the helper
; that writes the first configuration) name the programs one by one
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
; for SYSTEM, the Administrators and the installing user only, with a
; ConfigBackup.ini when there is none (the commented example, with the
; database folder and the customer's FTP server asked for on two pages
; filled in), and offers a daily scheduled task
; that runs the backup without a window. The uninstaller removes the
; programs, the shortcuts and the task; C:\Quillo\Backup, which holds the
; configuration and the backups, is left alone.
;
; Silent: "setup.exe /S" installs everything, the task included (add
; /NOTASK to leave it out); "uninstall.exe /S" removes it again. The
; configuration's values come as /BANCO=, /FTPHOST=, /FTPPORTA=,
; /FTPUSUARIO=, /FTPSENHA=, /FTPPASTA= and /FTPTLS=S|N, the same values the
; pages ask for (they fill the pages in an install that shows them).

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
  !ifndef QUILLO_NEW_CONFIG_EXE
    !define QUILLO_NEW_CONFIG_EXE "${BUILD_DIR}/packaging/quillo-new-config.exe"
  !endif
!endif
!ifndef QUILLO_BACKUP_EXE | QUILLO_BACKUP_CLI_EXE | QUILLO_ZIP_EXE | QUILLO_FOLDER_ACL_EXE | QUILLO_NEW_CONFIG_EXE
  !error "Define BUILD_DIR, or QUILLO_BACKUP_EXE, QUILLO_BACKUP_CLI_EXE, QUILLO_ZIP_EXE, QUILLO_FOLDER_ACL_EXE and QUILLO_NEW_CONFIG_EXE"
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
!define CONFIG_FILE "${BACKUP_DIR}\ConfigBackup.ini"

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "x64.nsh"
!include "WinMessages.nsh"
!include "nsDialogs.nsh"

; Its users read Portuguese: the buttons and the pages' own texts too.
LoadLanguageFile "${NSISDIR}\Contrib\Language files\PortugueseBR.nlf"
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

; The values of the first ConfigBackup.ini, from the pages or the command
; line.
Var Banco
Var FtpHost
Var FtpPorta
Var FtpUsuario
Var FtpSenha
Var FtpPasta
Var FtpTls
; The FTP page's controls.
Var FtpHostField
Var FtpPortaField
Var FtpUsuarioField
Var FtpSenhaField
Var FtpPastaField
Var FtpTlsBox

; No page to choose the programs' folder: they go to Program Files only.
Page components
!define BANCO_PAGE_TEXT "O backup copia os arquivos do banco de dados (*.ADT, *.ADI e *.ADM) desta pasta. Ela fica anotada em ${CONFIG_FILE}, [BancoDados] diretorio, onde pode ser mudada depois."
!define FTP_PAGE_TEXT "Opcional: o servidor FTP do próprio cliente, que recebe uma cópia de cada backup. Deixe o servidor em branco para guardar o backup só em ${BACKUP_DIR}."
; The database folder: the backup does nothing without it. There is no
; folder the business application is known to use, so it starts empty.
; The only folder page is the database's: the space it would show is the
; programs', not the database's.
SpaceTexts none
PageEx directory
  PageCallbacks BancoPagePre "" BancoPageLeave
  DirVar $Banco
  DirVerify leave
  Caption ": pasta do banco de dados"
  DirText "${BANCO_PAGE_TEXT}" "Pasta do banco de dados" "Procurar..." \
      "Escolha a pasta do banco de dados:"
PageExEnd
; Optionally, the customer's own FTP server.
Page custom FtpPage FtpPageLeave ": servidor FTP"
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

; The pages of the configuration appear only when there is none to write:
; an existing ConfigBackup.ini is the customer's, and kept as it is.
Function BancoPagePre
  ${If} ${FileExists} "${CONFIG_FILE}"
    Abort
  ${EndIf}
FunctionEnd

Function BancoPageLeave
  GetInstDirError $0
  ${If} $Banco == ""
  ${OrIf} $0 == 1
    MessageBox MB_OK|MB_ICONEXCLAMATION \
        "Escolha a pasta do banco de dados: sem ela, o backup não é feito."
    Abort
  ${EndIf}
FunctionEnd

Function FtpPage
  ${If} ${FileExists} "${CONFIG_FILE}"
    Abort
  ${EndIf}
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 28u "${FTP_PAGE_TEXT}"
  Pop $0
  ${NSD_CreateLabel} 0 34u 80u 10u "Servidor (host):"
  Pop $0
  ${NSD_CreateText} 85u 32u 140u 12u "$FtpHost"
  Pop $FtpHostField
  ${NSD_CreateLabel} 0 50u 80u 10u "Porta:"
  Pop $0
  ${NSD_CreateNumber} 85u 48u 40u 12u "$FtpPorta"
  Pop $FtpPortaField
  ${NSD_CreateLabel} 0 66u 80u 10u "Usuário:"
  Pop $0
  ${NSD_CreateText} 85u 64u 140u 12u "$FtpUsuario"
  Pop $FtpUsuarioField
  ${NSD_CreateLabel} 0 82u 80u 10u "Senha:"
  Pop $0
  ${NSD_CreatePassword} 85u 80u 140u 12u "$FtpSenha"
  Pop $FtpSenhaField
  ${NSD_CreateLabel} 0 98u 80u 10u "Pasta no servidor:"
  Pop $0
  ${NSD_CreateText} 85u 96u 140u 12u "$FtpPasta"
  Pop $FtpPastaField
  ${NSD_CreateCheckbox} 85u 114u 200u 12u "Conexão protegida por TLS (certificado verificado)"
  Pop $FtpTlsBox
  ${If} $FtpTls == "S"
    ${NSD_Check} $FtpTlsBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function FtpPageLeave
  ${NSD_GetText} $FtpHostField $FtpHost
  ${NSD_GetText} $FtpPortaField $FtpPorta
  ${NSD_GetText} $FtpUsuarioField $FtpUsuario
  ${NSD_GetText} $FtpSenhaField $FtpSenha
  ${NSD_GetText} $FtpPastaField $FtpPasta
  ${NSD_GetState} $FtpTlsBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $FtpTls "S"
  ${Else}
    StrCpy $FtpTls "N"
  ${EndIf}
  Call CheckFtpValues
FunctionEnd

; The FTP values, from the page or the command line: a server needs its
; user, and a port is a number from 1 to 65535. Refused with a message
; (in a silent install the installer ends with an error).
Function CheckFtpValues
  ${If} $FtpHost == ""
    Return
  ${EndIf}
  ${If} $FtpUsuario == ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "Informe o usuário do servidor FTP $FtpHost." /SD IDOK
    Abort
  ${EndIf}
  ${If} $FtpPorta == ""
    StrCpy $FtpPorta "21"
  ${EndIf}
  IntOp $0 $FtpPorta + 0
  ${If} "$0" != "$FtpPorta"
  ${OrIf} $0 < 1
  ${OrIf} $0 > 65535
    MessageBox MB_OK|MB_ICONEXCLAMATION \
        "A porta do servidor FTP é um número de 1 a 65535 (21 quando não se sabe)." /SD IDOK
    Abort
  ${EndIf}
  ${If} $FtpTls != "S"
  ${AndIf} $FtpTls != "N"
    MessageBox MB_OK|MB_ICONEXCLAMATION "TLS é S (sim) ou N (não)." /SD IDOK
    Abort
  ${EndIf}
  ; "==" ignores case: "s" is written as the "S" the programs document.
  ${If} $FtpTls == "S"
    StrCpy $FtpTls "S"
  ${Else}
    StrCpy $FtpTls "N"
  ${EndIf}
FunctionEnd

; One "Section.key=value" line of the values the helper fills in.
!macro ConfigValue section key value
  FileWriteUTF16LE $R0 `${section}.${key}=${value}$\r$\n`
!macroend

; The customer's first ConfigBackup.ini: the commented example with the
; values filled in, written by a helper in Windows-1252 (see
; new_config.cpp), only when there is none.
Function WriteNewConfig
  ${If} ${FileExists} "${CONFIG_FILE}"
    DetailPrint "${CONFIG_FILE} já existe: mantido como está."
    Return
  ${EndIf}
  InitPluginsDir
  File "/oname=$PLUGINSDIR\ConfigBackup.example.ini" "ConfigBackup.example.ini"
  File "/oname=$PLUGINSDIR\quillo-new-config.exe" "${QUILLO_NEW_CONFIG_EXE}"
  FileOpen $R0 "$PLUGINSDIR\config-values.txt" w
  FileWriteWord $R0 0xFEFF
  !insertmacro ConfigValue "BancoDados" "diretorio" "$Banco"
  ${If} $FtpHost != ""
    !insertmacro ConfigValue "Host" "usuario" "$FtpUsuario"
    !insertmacro ConfigValue "Host" "senha" "$FtpSenha"
    !insertmacro ConfigValue "Host" "host" "$FtpHost"
    !insertmacro ConfigValue "Host" "porta" "$FtpPorta"
    !insertmacro ConfigValue "Host" "diretorio" "$FtpPasta"
    !insertmacro ConfigValue "Host" "tls" "$FtpTls"
  ${EndIf}
  FileClose $R0
  StrCpy $1 '"$PLUGINSDIR\quillo-new-config.exe" "$PLUGINSDIR\ConfigBackup.example.ini"'
  nsExec::ExecToLog '$1 "$PLUGINSDIR\config-values.txt" "${CONFIG_FILE}"'
  Pop $0
  ; The password is not left in the temporary folder.
  Delete "$PLUGINSDIR\config-values.txt"
  ${If} $0 == 4
    MessageBox MB_OK|MB_ICONSTOP \
        "A configuração tem uma letra que o Windows-1252 não tem (veja os detalhes). Use só letras do português." \
        /SD IDOK
    Abort
  ${ElseIf} $0 != 0
  ${AndIf} $0 != 3
    DetailPrint "quillo-new-config: $0"
    MessageBox MB_OK|MB_ICONSTOP "Não foi possível escrever ${CONFIG_FILE}." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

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
  Call WriteNewConfig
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

; Takes option `name` of the command line into `var`, when given.
!macro ConfigOption name var
  ClearErrors
  ${GetOptions} $0 "${name}" $1
  ${IfNot} ${Errors}
    StrCpy ${var} $1
  ${EndIf}
!macroend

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
  ; The first configuration's values; in a silent install the only way to
  ; give them, otherwise what the pages start with.
  StrCpy $FtpPorta "21"
  StrCpy $FtpTls "S"
  !insertmacro ConfigOption "/BANCO=" $Banco
  !insertmacro ConfigOption "/FTPHOST=" $FtpHost
  !insertmacro ConfigOption "/FTPPORTA=" $FtpPorta
  !insertmacro ConfigOption "/FTPUSUARIO=" $FtpUsuario
  !insertmacro ConfigOption "/FTPSENHA=" $FtpSenha
  !insertmacro ConfigOption "/FTPPASTA=" $FtpPasta
  !insertmacro ConfigOption "/FTPTLS=" $FtpTls
  ${If} ${Silent}
    Call CheckFtpValues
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
