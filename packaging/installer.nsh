; What the Windows installer adds to CPack's installer script.
;
; A silent install (/S) takes its PATH choice from the command line, as the choice page would:
;   /PATH=all   adds the programs' folder to every user's PATH
;   /PATH=user  adds it to this user's PATH
;   /PATH=no    leaves PATH alone (also the default)
; for example: tabstore-1.1.0-win64.exe /S /PATH=all /D=C:\Tools\tabstore (/D last, unquoted).
; The uninstaller takes the folder off PATH again.

!include FileFunc.nsh

!macro TabstorePathOption
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH=" $R1
  IfErrors tabstore_path_done
  StrCpy $R2 1
  StrCpy $R3 0
  StrCpy $R4 0
  StrCmp $R1 "all" 0 +4
  StrCpy $R2 0
  StrCpy $R3 1
  Goto tabstore_path_chosen
  StrCmp $R1 "user" 0 tabstore_path_chosen
  StrCpy $R2 0
  StrCpy $R4 1
  tabstore_path_chosen:
  ; The fields of the choice page: do not add, add for all users, add for this user.
  !insertmacro MUI_INSTALLOPTIONS_WRITE "NSIS.InstallOptions.ini" "Field 2" "State" $R2
  !insertmacro MUI_INSTALLOPTIONS_WRITE "NSIS.InstallOptions.ini" "Field 3" "State" $R3
  !insertmacro MUI_INSTALLOPTIONS_WRITE "NSIS.InstallOptions.ini" "Field 4" "State" $R4
  tabstore_path_done:
!macroend

; CPack's uninstaller removes the installation's own key under Software\VENDOR but not the
; vendor's key that holds it; this removes both, the vendor's only when nothing else is in it.
!macro TabstoreForgetRegistryKeys VENDOR KEY
  DeleteRegKey SHCTX "Software\${VENDOR}\${KEY}"
  DeleteRegKey /ifempty SHCTX "Software\${VENDOR}"
!macroend
