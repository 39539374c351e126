; What the Windows installer adds to CPack's installer script.
;
; A silent install (/S) takes its PATH choice from the command line, as the choice page would:
;   /PATH=all   adds the programs' folder to every user's PATH
;   /PATH=user  adds it to this user's PATH
;   /PATH=no    leaves PATH alone (also the default)
; for example: tabstore-1.1.0-win64.exe /S /PATH=all /D=C:\Tools\tabstore (/D last, unquoted).
; The uninstaller takes the folder off PATH again (TabstoreRemoveFromPath).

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

; The uninstaller takes the entry the installer appended, the programs' folder, off the PATH it
; was added to (every user's or this user's), and leaves every other entry as it is; when nothing
; else is left it removes the PATH value rather than leave an empty one. A PATH too long for the
; uninstaller's strings is left alone. CPack's own removal runs after this and then finds nothing
; to remove.
!define /math TABSTORE_PATH_LIMIT ${NSIS_MAX_STRLEN} - 1

; Stack: ENTRY on top of PATH. Leaves PATH without the last of its entries (between semicolons)
; that is ENTRY, compared as Windows compares paths, without case; PATH itself when none is.
Function un.TabstoreWithoutEntry
  Exch $R1 ; the entry
  Exch
  Exch $R0 ; the PATH
  Push $R2 ; where the entry being read starts
  Push $R3 ; where the scan is
  Push $R4 ; the PATH's length, then the part before the entry found
  Push $R5 ; a character, then an entry
  Push $R6 ; where the entry found starts, or -1
  Push $R7 ; where the entry found ends (its semicolon, or the end)
  StrLen $R4 $R0
  StrCpy $R2 0
  StrCpy $R3 0
  StrCpy $R6 -1
  tabstore_scan:
    IntCmp $R3 $R4 tabstore_entry_end 0 tabstore_scanned
    StrCpy $R5 $R0 1 $R3
    StrCmp $R5 ";" tabstore_entry_end
    IntOp $R3 $R3 + 1
    Goto tabstore_scan
  tabstore_entry_end:
    IntOp $R5 $R3 - $R2
    StrCpy $R5 $R0 $R5 $R2
    StrCmp $R5 $R1 0 +3
      StrCpy $R6 $R2
      StrCpy $R7 $R3
    IntOp $R3 $R3 + 1
    StrCpy $R2 $R3
    Goto tabstore_scan
  tabstore_scanned:
  IntCmp $R6 -1 tabstore_done
  StrCpy $R4 $R0 $R6      ; the entries before it, with their semicolon
  StrCpy $R5 $R0 "" $R7   ; its semicolon and the entries after it, or nothing
  StrCmp $R4 "" 0 +3
    StrCpy $R0 $R5 "" 1   ; it was the first entry
    Goto tabstore_done
  StrCpy $R4 $R4 -1
  StrCpy $R0 "$R4$R5"
  tabstore_done:
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

!macro TabstoreRemoveFromPathIn ROOT KEY ID
  ClearErrors
  ReadRegStr $R0 ${ROOT} "${KEY}" "PATH"
  IfErrors tabstore_unpath_done
  StrLen $R1 $R0
  IntCmp $R1 ${TABSTORE_PATH_LIMIT} tabstore_unpath_done 0 tabstore_unpath_done
  Push $R0
  Push "$INSTDIR\bin"
  Call un.TabstoreWithoutEntry
  Pop $R1
  StrCmpS $R1 $R0 tabstore_unpath_done
  StrCmp $R1 "" 0 tabstore_unpath_write_${ID}
    DeleteRegValue ${ROOT} "${KEY}" "PATH"
    Goto tabstore_unpath_changed
  tabstore_unpath_write_${ID}:
    WriteRegExpandStr ${ROOT} "${KEY}" "PATH" $R1
    Goto tabstore_unpath_changed
!macroend

; In the uninstaller's section, after CPack has read how the installation was made.
!macro TabstoreRemoveFromPath
  Push $R0
  Push $R1
  StrCmp $ADD_TO_PATH_ALL_USERS "1" 0 tabstore_unpath_user
    !insertmacro TabstoreRemoveFromPathIn HKLM \
        "SYSTEM\CurrentControlSet\Control\Session Manager\Environment" machine
  tabstore_unpath_user:
  StrCmp $ADD_TO_PATH_CURRENT_USER "1" 0 tabstore_unpath_done
    !insertmacro TabstoreRemoveFromPathIn HKCU "Environment" user
  tabstore_unpath_changed:
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  tabstore_unpath_done:
  Pop $R1
  Pop $R0
!macroend
