; The Windows installer, duplora-VERSION-setup.exe, built by
; packaging/windows/package-windows with Debian's makensis:
; makensis -DVERSION=1.0 -DFILEVERSION=1.0.0.0 -DFILES=files.nsh -DICON=duplora.ico -DOUTFILE=setup.exe duplora.nsi
; FILES holds the macros that install and remove exactly the release's files
; (the game, its licences, LIESMICH.txt).
;
; For whom: the current user alone (%LOCALAPPDATA%\Programs\Duplora, HKCU),
; without administrator rights, unless the installer runs elevated: then for
; every user (Program Files, HKLM). /CURRENTUSER and /ALLUSERS choose
; explicitly; /S installs silently; /SCORESERVER=ADDRESS writes the score
; server's address into the settings file of the chosen users
; (%ProgramData%\Duplora\duplora.conf for all, %APPDATA%\Duplora\duplora.conf
; for one).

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
!define SETTINGS_NAME DUPLORA_SCORE_BASE_ADDRESS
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
Var ScoreServer   ; the address given with /SCORESERVER=, or empty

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

; $ScoreServer: the value of /SCORESERVER= in the command line $R0, up to the
; next blank or quote (GetOptions would end it at the address's first "/").
Function ScoreServerOption
  StrCpy $ScoreServer ""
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
  IntOp $R3 $R3 + $R2
  ${Do}
    StrCpy $R4 $R0 1 $R3
    ${If} $R4 == ""
    ${OrIf} $R4 == " "
    ${OrIf} $R4 == '"'
      ${ExitDo}
    ${EndIf}
    StrCpy $ScoreServer "$ScoreServer$R4"
    IntOp $R3 $R3 + 1
  ${Loop}
FunctionEnd

; The score server's address in the chosen users' settings file ($APPDATA
; follows the shell context: %ProgramData% for all users). A file the
; installer made is written anew; one that was there before keeps its bytes
; and gets the address as its last line, which wins over any earlier one.
Function WriteScoreServer
  StrCpy $1 "$APPDATA\${PRODUCT}\duplora.conf"
  ReadRegDWORD $2 SHCTX "${UNINSTALL_KEY}" "SettingsFileByInstaller"
  ${If} ${FileExists} $1
  ${AndIf} $2 != 1
    FileOpen $3 $1 a
    FileSeek $3 0 END
    FileWrite $3 "$\r$\n${SETTINGS_NAME}=$ScoreServer$\r$\n"
    FileClose $3
    Return
  ${EndIf}
  CreateDirectory "$APPDATA\${PRODUCT}"
  FileOpen $3 $1 w
  FileWrite $3 "# Vom Duplora-Setup geschrieben (/SCORESERVER=); geht mit dem Spiel.$\r$\n"
  FileWrite $3 "${SETTINGS_NAME}=$ScoreServer$\r$\n"
  FileClose $3
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "SettingsFileByInstaller" 1
FunctionEnd

Section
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
  ${If} $ScoreServer != ""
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
  ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "SettingsFileByInstaller"
  ${If} $0 == 1
    Delete "$APPDATA\${PRODUCT}\duplora.conf"
    RMDir "$APPDATA\${PRODUCT}"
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
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ; A user's first program with an uninstall entry made the key that holds them.
  DeleteRegKey /ifempty SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall"
SectionEnd
