; The Windows installer, duplora-VERSION-setup.exe, built by
; packaging/windows/package-windows with Debian's makensis:
; makensis -DVERSION=1.0 -DFILEVERSION=1.0.0.0 -DFILES=files.nsh -DICON=duplora.ico
;          -DSETTINGS_TOOL=duplora-settings.exe -DOUTFILE=setup.exe duplora.nsi
; FILES holds the macros that install and remove exactly the release's files
; (the game, its licences, LIESMICH.txt). SETTINGS_TOOL is the build's
; duplora-settings.exe (src/win32/SettingsTool.cpp): the game's own address
; rule and the settings file's edits, run from the installer's and the
; uninstaller's temporary folder, never installed.
;
; For whom: the current user alone (%LOCALAPPDATA%\Programs\Duplora, HKCU),
; without administrator rights, unless the installer runs elevated: then for
; every user (Program Files, HKLM). /CURRENTUSER and /ALLUSERS choose
; explicitly; /S installs silently; /SCORESERVER=ADDRESS sets the score
; server's address in the settings file of the chosen users
; (%ProgramData%\Duplora\duplora.conf for all, %APPDATA%\Duplora\duplora.conf
; for one), its line alone: every other line of the file keeps its bytes.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; File times are not kept: the same files give the same installer.
SetDateSave off
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include ${FILES}

!define PRODUCT Duplora
!define PUBLISHER Zendavo
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Duplora"
!define SETTINGS_FOLDER "$APPDATA\${PRODUCT}"
!define SETTINGS_FILE "$APPDATA\${PRODUCT}\duplora.conf"
!define ERROR_ELEVATION_REQUIRED 740

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${FILEVERSION}"
VIAddVersionKey /LANG=1031 ProductName "${PRODUCT}"
VIAddVersionKey /LANG=1031 CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=1031 FileDescription "${PRODUCT} einrichten"
VIAddVersionKey /LANG=1031 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1031 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1031 LegalCopyright "The Duplora developers (MIT)"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\duplora.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE German

Var AllUsers      ; 1: for every user of the machine
Var ScoreServer   ; the address given with /SCORESERVER=
Var ScoreServerGiven ; 1 when /SCORESERVER= stands in the command line

; $0: "1" when the installer runs with administrator rights (elevated).
!macro Elevated
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
!macroend

Function .onInit
  ${GetParameters} $R0
  !insertmacro Elevated
  StrCpy $AllUsers $0
  ClearErrors
  ${GetOptions} $R0 "/CURRENTUSER" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 0
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    ${If} $0 != 1
      MessageBox MB_ICONSTOP "Für alle Benutzer kann nur ein Administrator ${PRODUCT} einrichten." /SD IDOK
      SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
      Quit
    ${EndIf}
    StrCpy $AllUsers 1
  ${EndIf}
  Call ScoreServerOption
  ${If} $ScoreServerGiven == 1
    ; The game's own rule decides, before anything is installed.
    Call ExtractSettingsTool
    ExecWait '"$PLUGINSDIR\duplora-settings.exe" check "$ScoreServer"' $0
    ${If} $0 != 0
      MessageBox MB_ICONSTOP "Die Adresse des Punktestand-Servers (/SCORESERVER=) ist ungültig: $\"$ScoreServer$\".$\r$\n$\r$\nSie muss die Form http://Rechner[:Port]/Pfad/ haben: mit http:// (nicht https://) am Anfang und / am Ende, zum Beispiel http://punkte.schule.example/duplora/.$\r$\n$\r$\n${PRODUCT} wurde nicht eingerichtet." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}

  ${If} $AllUsers == 1
    SetShellVarContext all
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
  ${Else}
    SetShellVarContext current
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
    ${EndIf}
  ${EndIf}
FunctionEnd

; $ScoreServer: the value of /SCORESERVER= in the command line $R0, and
; $ScoreServerGiven 1 when the option stands there. The value ends at the next
; blank, or, when it starts with a quote (/SCORESERVER="http://.../", as
; Windows users quote), at the closing quote; a quote around the whole option
; ("/SCORESERVER=http://.../") ends it too. GetOptions would end it at the
; address's first "/".
Function ScoreServerOption
  StrCpy $ScoreServer ""
  StrCpy $ScoreServerGiven 0
  StrLen $R2 "/SCORESERVER="
  StrCpy $R3 0
  ${Do}
    StrCpy $R4 $R0 $R2 $R3
    ${If} $R4 == ""
      Return
    ${EndIf}
    ${IfThen} $R4 == "/SCORESERVER=" ${|} ${ExitDo} ${|}
    IntOp $R3 $R3 + 1
  ${Loop}
  StrCpy $ScoreServerGiven 1
  IntOp $R3 $R3 + $R2
  StrCpy $R5 " "
  StrCpy $R4 $R0 1 $R3
  ${If} $R4 == '"'
    StrCpy $R5 '"'
    IntOp $R3 $R3 + 1
  ${EndIf}
  ${Do}
    StrCpy $R4 $R0 1 $R3
    ${If} $R4 == ""
    ${OrIf} $R4 == $R5
    ${OrIf} $R4 == '"'
      ${ExitDo}
    ${EndIf}
    StrCpy $ScoreServer "$ScoreServer$R4"
    IntOp $R3 $R3 + 1
  ${Loop}
FunctionEnd

; duplora-settings.exe in $PLUGINSDIR, which goes when the (un)installer ends.
!macro ExtractSettingsTool un
Function ${un}ExtractSettingsTool
  InitPluginsDir
  ${IfNot} ${FileExists} "$PLUGINSDIR\duplora-settings.exe"
    File "/oname=$PLUGINSDIR\duplora-settings.exe" "${SETTINGS_TOOL}"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro ExtractSettingsTool ""
!insertmacro ExtractSettingsTool "un."

; The score server's address in the chosen users' settings file ($APPDATA
; follows the shell context: %ProgramData% for all users): its line changed, or
; added when the file has none, every other line kept byte for byte. The
; uninstall entry remembers the address, for the uninstaller to take its line
; out again, and whether the install made the folder.
Function WriteScoreServer
  ${IfNot} ${FileExists} "${SETTINGS_FOLDER}\*.*"
    CreateDirectory "${SETTINGS_FOLDER}"
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "SettingsFolderByInstaller" 1
  ${EndIf}
  Call ExtractSettingsTool
  ExecWait '"$PLUGINSDIR\duplora-settings.exe" set "${SETTINGS_FILE}" "$ScoreServer"' $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "Die Einstellungsdatei ${SETTINGS_FILE} ließ sich nicht schreiben." /SD IDOK
    SetErrorLevel 2
    Return
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "ScoreServer" $ScoreServer
FunctionEnd

Section
  ; A user's first program with an uninstall entry makes the key that holds
  ; them; the uninstaller takes away only a key that the install made.
  ClearErrors
  EnumRegKey $R0 SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall" 0
  ${If} ${Errors}
    StrCpy $R9 1
  ${Else}
    StrCpy $R9 0
  ${EndIf}
  ; The outermost folder that this install makes (%LOCALAPPDATA%\Programs is
  ; not there on every machine): the uninstaller removes up to it, when empty.
  StrCpy $R0 $INSTDIR
  StrCpy $R1 ""
  ${DoUntil} ${FileExists} "$R0\*.*"
    StrCpy $R1 $R0
    ${GetParent} $R0 $R0
  ${LoopUntil} $R0 == ""
  !insertmacro DUPLORA_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\duplora.exe"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\duplora.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $R1 != ""
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "CreatedFolder" $R1
  ${EndIf}
  ${If} $R9 == 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "UninstallKeyByInstaller" 1
  ${EndIf}
  ${If} $ScoreServerGiven == 1
    Call WriteScoreServer
  ${EndIf}
SectionEnd

; The uninstaller serves the users it was installed for: every user when the
; machine's uninstall entry names its folder.
Function un.onInit
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 == $INSTDIR
    !insertmacro Elevated
    ${If} $0 != 1
      ; Apps & Features starts the uninstaller without elevation: it asks
      ; Windows for it (UAC) and lets the elevated copy do the work.
      StrCpy $2 "_?=$INSTDIR"
      ${If} ${Silent}
        StrCpy $2 "/S $2"
      ${EndIf}
      ClearErrors
      ExecShellWait "runas" "$EXEPATH" $2
      ${If} ${Errors}
        MessageBox MB_ICONSTOP "Nur ein Administrator kann ${PRODUCT} für alle Benutzer entfernen." /SD IDOK
        SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
      ${EndIf}
      Quit
    ${EndIf}
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section Uninstall
  ; The address's line out of the settings file, and the file with it when
  ; nothing else stands in it; the folder when the install made it and it is
  ; empty.
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "ScoreServer"
  ${If} $0 != ""
    Call un.ExtractSettingsTool
    ExecWait '"$PLUGINSDIR\duplora-settings.exe" remove "${SETTINGS_FILE}" "$0"'
    ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "SettingsFolderByInstaller"
    ${If} $0 == 1
      RMDir "${SETTINGS_FOLDER}"
    ${EndIf}
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro DUPLORA_REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ReadRegStr $1 SHCTX "${UNINSTALL_KEY}" "CreatedFolder"
  ${If} $1 != ""
    StrCpy $2 $INSTDIR
    ${DoUntil} $2 == $1
      ${GetParent} $2 $2
      ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
      RMDir $2
    ${Loop}
  ${EndIf}
  ReadRegDWORD $3 SHCTX "${UNINSTALL_KEY}" "UninstallKeyByInstaller"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${If} $3 == 1
    DeleteRegKey /ifempty SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall"
  ${EndIf}
SectionEnd
