// Rules for the exec-signals scan benchmark: strings with modifiers, hex patterns with
// wildcards, jumps and alternatives, a few regular expressions, and conditions on counts,
// offsets, file size and header words. No modules, so the yara command line reads them alike.

rule text_00
{
  meta:
    severity = "high"
    attack_technique = "T1071"
  strings:
    $s0 = "inflate" ascii wide
    $s1 = "deflate" ascii wide
    $s2 = "wget" ascii wide
  condition:
    all of them
}

rule text_01
{
  meta:
    severity = "medium"
  strings:
    $s0 = "ptrace"
    $s1 = "HOME"
    $s2 = "mmap"
  condition:
    (#s0 > 2) or all of them
}

rule text_02
{
  meta:
    severity = "low"
  strings:
    $s0 = "Usage:" nocase
    $s1 = "mmap" nocase
    $s2 = "locale" nocase
  condition:
    any of them
}

rule text_03
{
  meta:
    severity = "HIGH"
  strings:
    $s0 = "yaml" ascii wide
  condition:
    $s0 in (0..65536)
}

rule text_04
{
  meta:
    severity = "high"
    attack_technique = "T1003"
  strings:
    $s0 = "ssh-rsa"
    $s1 = "python"
    $s2 = "OpenSSL"
  condition:
    (#s0 > 2) or all of them
}

rule text_05
{
  meta:
    severity = "critical"
    attack_technique = "T1548"
  strings:
    $s0 = "vector"
    $s1 = "Copyright"
    $s2 = "wget"
  condition:
    any of them
}

rule text_06
{
  meta:
    severity = "high"
    is_blocking = false
  strings:
    $s0 = "sudo" ascii
    $s1 = "xml" ascii
    $s2 = "/proc/self" ascii
  condition:
    2 of them
}

rule text_07
{
  meta:
    severity = "Low"
  strings:
    $s0 = "inflate"
  condition:
    $s0 and filesize < 2MB
}

rule text_08
{
  meta:
    severity = "medium"
    attack_technique = "T1059"
  strings:
    $s0 = "fork" ascii
  condition:
    $s0 and filesize < 2MB
}

rule text_09
{
  meta:
    severity = "medium"
    attack_technique = "T1059"
  strings:
    $s0 = "locale"
    $s1 = "sudo"
    $s2 = "deflate"
    $s3 = "invalid option"
  condition:
    all of them
}

rule text_10
{
  meta:
    severity = "HIGH"
  strings:
    $s0 = "libc.so.6"
    $s1 = "GNU C Library"
  condition:
    any of them
}

rule text_11
{
  meta:
    severity = "info"
    attack_technique = "T1105"
  strings:
    $s0 = "execve" ascii
    $s1 = "HOME" ascii
    $s2 = "/bin/bash" ascii
    $s3 = "ptrace" ascii
  condition:
    ($s0 in (0..65536)) or all of them
}

rule text_12
{
  meta:
    severity = "high"
    attack_technique = "T1548"
  strings:
    $s0 = "PATH=" ascii
  condition:
    #s0 > 2
}

rule text_13
{
  meta:
    severity = "low"
    attack_technique = "T1027"
  strings:
    $s0 = "xml"
    $s1 = "python"
    $s2 = "--version"
    $s3 = "/etc/passwd"
  condition:
    2 of them
}

rule text_14
{
  meta:
    severity = "info"
    attack_technique = "T1105"
  strings:
    $s0 = "getenv"
    $s1 = "dlsym"
    $s2 = "malloc"
    $s3 = "OpenSSL"
  condition:
    (#s0 > 2) or all of them
}

rule text_15
{
  meta:
    severity = "low"
    attack_technique = "T1027"
  strings:
    $s0 = "strcpy" ascii wide
    $s1 = "GCC: (Debian" ascii wide
  condition:
    ($s0 in (0..65536)) or all of them
}

rule text_16
{
  meta:
    severity = "high"
    attack_technique = "T1027"
  strings:
    $s0 = "zlib" ascii wide
    $s1 = "dlopen" ascii wide
  condition:
    any of them
}

rule text_17
{
  meta:
    severity = "critical"
  strings:
    $s0 = "chown" ascii wide
  condition:
    all of them
}

rule text_18
{
  meta:
    severity = "HIGH"
    attack_technique = "T1003"
  strings:
    $s0 = "warranty"
    $s1 = "sprintf"
    $s2 = "Free Software Foundation"
    $s3 = "abort"
  condition:
    2 of them
}

rule text_19
{
  meta:
    severity = "low"
    attack_technique = "T1027"
  strings:
    $s0 = "https://" nocase
    $s1 = "License" nocase
    $s2 = "error:" nocase
    $s3 = "invalid option" nocase
  condition:
    ($s0 in (0..65536)) or all of them
}

rule text_20
{
  meta:
    severity = "info"
  strings:
    $s0 = "/proc/self" ascii
    $s1 = "mmap" ascii
    $s2 = "accept" ascii
    $s3 = "xml" ascii
  condition:
    2 of them
}

rule text_21
{
  meta:
    severity = "info"
    attack_technique = "T1059"
  strings:
    $s0 = "locale" nocase
    $s1 = "LC_ALL" nocase
    $s2 = "dlopen" nocase
    $s3 = "/etc/passwd" nocase
  condition:
    2 of them
}

rule text_22
{
  meta:
    severity = "Low"
  strings:
    $s0 = "dlopen" fullword
    $s1 = "warranty" fullword
  condition:
    2 of them
}

rule text_23
{
  meta:
    severity = "low"
    attack_technique = "T1548"
  strings:
    $s0 = "invalid option" fullword
    $s1 = "--help" fullword
    $s2 = "LANG" fullword
  condition:
    ($s0 in (0..65536)) or all of them
}

rule text_24
{
  meta:
    severity = "HIGH"
    attack_technique = "T1003"
  strings:
    $s0 = "bind"
    $s1 = "getenv"
    $s2 = "accept"
    $s3 = "Usage:"
  condition:
    (#s0 > 2) or all of them
}

rule text_25
{
  meta:
    severity = "critical"
  strings:
    $s0 = "execve"
  condition:
    all of them
}

rule text_26
{
  meta:
    severity = "info"
    attack_technique = "T1059"
  strings:
    $s0 = "private key" fullword
    $s1 = "dlopen" fullword
  condition:
    ($s0 and filesize < 2MB) or all of them
}

rule text_27
{
  meta:
    severity = "HIGH"
  strings:
    $s0 = "std::" ascii
  condition:
    all of them
}

rule text_28
{
  meta:
    severity = "HIGH"
  strings:
    $s0 = "OpenSSL" nocase
    $s1 = "Copyright" nocase
  condition:
    any of them
}

rule text_29
{
  meta:
    severity = "low"
    attack_technique = "T1548"
  strings:
    $s0 = "LANG" ascii wide
  condition:
    $s0 in (0..65536)
}

rule text_30
{
  meta:
    severity = "low"
  strings:
    $s0 = "private key" ascii
  condition:
    any of them
}

rule text_31
{
  meta:
    severity = "Low"
  strings:
    $s0 = "basic_string" ascii
  condition:
    $s0 and filesize < 2MB
}

rule text_32
{
  meta:
    severity = "info"
  strings:
    $s0 = "No such file" ascii wide
  condition:
    #s0 > 2
}

rule text_33
{
  meta:
    severity = "Low"
    attack_technique = "T1071"
  strings:
    $s0 = "connect" ascii wide
    $s1 = "GCC: (Debian" ascii wide
    $s2 = "/etc/passwd" ascii wide
  condition:
    any of them
}

rule text_34
{
  meta:
    severity = "HIGH"
  strings:
    $s0 = "fork"
  condition:
    all of them
}

rule text_35
{
  meta:
    severity = "info"
  strings:
    $s0 = "LANG"
    $s1 = "basic_string"
    $s2 = "zlib"
  condition:
    any of them
}

rule text_36
{
  meta:
    severity = "critical"
    attack_technique = "T1055"
  strings:
    $s0 = "strcpy" nocase
  condition:
    $s0 in (0..65536)
}

rule text_37
{
  meta:
    severity = "critical"
  strings:
    $s0 = "iostream" nocase
    $s1 = "libssl" nocase
  condition:
    ($s0 in (0..65536)) or all of them
}

rule text_38
{
  meta:
    severity = "medium"
  strings:
    $s0 = "LANG" nocase
    $s1 = "Copyright" nocase
  condition:
    (#s0 > 2) or all of them
}

rule text_39
{
  meta:
    severity = "Low"
  strings:
    $s0 = "http://" ascii wide
    $s1 = "TERM" ascii wide
    $s2 = "python" ascii wide
  condition:
    (#s0 > 2) or all of them
}

rule hex_00
{
  meta:
    severity = "medium"
  strings:
    $h0 = { 55 48 89 E5 }
    $h1 = { E8 ?? ?? ?? ?? 48 85 C0 }
  condition:
    any of them
}

rule hex_01
{
  meta:
    severity = "info"
    attack_technique = "T1059"
  strings:
    $h0 = { 41 57 41 56 41 55 }
    $h1 = { 0F 05 }
  condition:
    all of them
}

rule hex_02
{
  meta:
    severity = "critical"
  strings:
    $h0 = { 48 89 DF E8 [4] 85 C0 }
  condition:
    #h0 > 5
}

rule hex_03
{
  meta:
    severity = "medium"
  strings:
    $h0 = { E8 ?? ?? ?? ?? 48 85 C0 }
    $h1 = { F3 0F 1E FA }
  condition:
    any of them
}

rule hex_04
{
  meta:
    severity = "HIGH"
    attack_technique = "T1003"
  strings:
    $h0 = { 41 57 41 56 41 55 }
    $h1 = { C7 44 24 ?? 00 00 00 00 }
    $h2 = { 0F 05 }
  condition:
    (#h0 > 5) or all of them
}

rule hex_05
{
  meta:
    severity = "info"
  strings:
    $h0 = { FF 25 ?? ?? ?? ?? }
    $h1 = { F3 0F 1E FA }
    $h2 = { 55 48 89 E5 }
  condition:
    (#h0 > 100 and filesize > 50KB) or all of them
}

rule hex_06
{
  meta:
    severity = "high"
    attack_technique = "T1059"
    is_blocking = true
  strings:
    $h0 = { 0F 05 }
    $h1 = { E8 ?? ?? ?? ?? 48 85 C0 }
  condition:
    any of them
}

rule hex_07
{
  meta:
    severity = "high"
  strings:
    $h0 = { F3 0F 1E FA }
    $h1 = { 48 89 DF E8 [4] 85 C0 }
    $h2 = { E8 ?? ?? ?? ?? 48 85 C0 }
  condition:
    all of them
}

rule hex_08
{
  meta:
    severity = "low"
    attack_technique = "T1105"
  strings:
    $h0 = { 0F 05 }
  condition:
    all of them
}

rule hex_09
{
  meta:
    severity = "HIGH"
    attack_technique = "T1105"
  strings:
    $h0 = { C7 44 24 ?? 00 00 00 00 }
    $h1 = { FF 25 ?? ?? ?? ?? }
    $h2 = { 31 C0 C3 }
  condition:
    any of them
}

rule hex_10
{
  meta:
    severity = "high"
    attack_technique = "T1071"
  strings:
    $h0 = { 48 89 DF E8 [4] 85 C0 }
    $h1 = { FF 25 ?? ?? ?? ?? }
    $h2 = { F3 0F 1E FA }
  condition:
    all of them
}

rule hex_11
{
  meta:
    severity = "high"
    attack_technique = "T1059"
  strings:
    $h0 = { 0F 05 }
    $h1 = { 48 8D 3D ?? ?? ?? ?? E8 }
  condition:
    (#h0 > 5) or all of them
}

rule hex_12
{
  meta:
    severity = "high"
    is_blocking = true
  strings:
    $h0 = { 68 74 74 70 [0-1] 3A 2F 2F }
    $h1 = { 48 89 DF E8 [4] 85 C0 }
  condition:
    (uint32(0) == 0x464C457F and $h0) or all of them
}

rule hex_13
{
  meta:
    severity = "info"
    attack_technique = "T1105"
  strings:
    $h0 = { CD 80 }
    $h1 = { 68 74 74 70 [0-1] 3A 2F 2F }
    $h2 = { 55 48 89 E5 }
  condition:
    (#h0 > 5) or all of them
}

rule hex_14
{
  meta:
    severity = "Low"
  strings:
    $h0 = { 4D 5A 90 00 }
  condition:
    #h0 > 5
}

rule hex_15
{
  meta:
    severity = "medium"
    attack_technique = "T1059"
  strings:
    $h0 = { C7 44 24 ?? 00 00 00 00 }
    $h1 = { 48 8D 3D ?? ?? ?? ?? E8 }
  condition:
    (#h0 > 5) or all of them
}

rule hex_16
{
  meta:
    severity = "HIGH"
    attack_technique = "T1105"
    is_blocking = true
  strings:
    $h0 = { 55 48 89 E5 }
    $h1 = { 0F 05 }
  condition:
    (#h0 > 100 and filesize > 50KB) or all of them
}

rule hex_17
{
  meta:
    severity = "low"
  strings:
    $h0 = { E8 ?? ?? ?? ?? 48 85 C0 }
  condition:
    uint32(0) == 0x464C457F and $h0
}

rule hex_18
{
  meta:
    severity = "info"
  strings:
    $h0 = { F3 0F 1E FA }
    $h1 = { 55 48 89 E5 }
  condition:
    ($h0 at 0) or all of them
}

rule hex_19
{
  meta:
    severity = "info"
  strings:
    $h0 = { 48 8D 3D ?? ?? ?? ?? E8 }
    $h1 = { CD 80 }
  condition:
    (#h0 > 5) or all of them
}

rule hex_20
{
  meta:
    severity = "low"
    attack_technique = "T1059"
  strings:
    $h0 = { F3 0F 1E FA }
    $h1 = { 48 8D 3D ?? ?? ?? ?? E8 }
    $h2 = { C7 44 24 ?? 00 00 00 00 }
  condition:
    any of them
}

rule hex_21
{
  meta:
    severity = "critical"
    attack_technique = "T1027"
  strings:
    $h0 = { F3 0F 1E FA }
  condition:
    $h0 at 0
}

rule hex_22
{
  meta:
    severity = "info"
    attack_technique = "T1059"
  strings:
    $h0 = { C7 44 24 ?? 00 00 00 00 }
  condition:
    $h0 at 0
}

rule hex_23
{
  meta:
    severity = "medium"
    attack_technique = "T1055"
  strings:
    $h0 = { C7 44 24 ?? 00 00 00 00 }
    $h1 = { 48 89 DF E8 [4] 85 C0 }
  condition:
    (uint32(0) == 0x464C457F and $h0) or all of them
}

rule hex_24
{
  meta:
    severity = "low"
  strings:
    $h0 = { FF 25 ?? ?? ?? ?? }
  condition:
    uint32(0) == 0x464C457F and $h0
}

rule hex_25
{
  meta:
    severity = "low"
    attack_technique = "T1105"
  strings:
    $h0 = { 68 74 74 70 [0-1] 3A 2F 2F }
  condition:
    uint32(0) == 0x464C457F and $h0
}

rule hex_26
{
  meta:
    severity = "low"
    attack_technique = "T1027"
    is_blocking = true
  strings:
    $h0 = { 7F 45 4C 46 02 01 01 }
    $h1 = { 2F 62 69 6E 2F ( 73 68 | 62 61 73 68 ) }
    $h2 = { CD 80 }
  condition:
    (#h0 > 5) or all of them
}

rule hex_27
{
  meta:
    severity = "Low"
  strings:
    $h0 = { C7 44 24 ?? 00 00 00 00 }
    $h1 = { 41 57 41 56 41 55 }
    $h2 = { CD 80 }
  condition:
    (#h0 > 100 and filesize > 50KB) or all of them
}

rule hex_28
{
  meta:
    severity = "HIGH"
    attack_technique = "T1105"
  strings:
    $h0 = { FF 25 ?? ?? ?? ?? }
  condition:
    #h0 > 100 and filesize > 50KB
}

rule hex_29
{
  meta:
    severity = "low"
  strings:
    $h0 = { 48 89 DF E8 [4] 85 C0 }
    $h1 = { C7 44 24 ?? 00 00 00 00 }
  condition:
    all of them
}

rule hex_30
{
  meta:
    severity = "Low"
    attack_technique = "T1027"
  strings:
    $h0 = { C7 44 24 ?? 00 00 00 00 }
    $h1 = { 66 0F 1F 44 00 00 }
    $h2 = { 48 89 DF E8 [4] 85 C0 }
  condition:
    (uint32(0) == 0x464C457F and $h0) or all of them
}

rule hex_31
{
  meta:
    severity = "info"
  strings:
    $h0 = { C7 44 24 ?? 00 00 00 00 }
  condition:
    #h0 > 100 and filesize > 50KB
}

rule hex_32
{
  meta:
    severity = "high"
  strings:
    $h0 = { 31 C0 C3 }
    $h1 = { 66 0F 1F 44 00 00 }
  condition:
    (#h0 > 5) or all of them
}

rule hex_33
{
  meta:
    severity = "critical"
  strings:
    $h0 = { 48 83 EC ?? 48 8B }
    $h1 = { 0F 05 }
  condition:
    ($h0 at 0) or all of them
}

rule hex_34
{
  meta:
    severity = "info"
  strings:
    $h0 = { 68 74 74 70 [0-1] 3A 2F 2F }
    $h1 = { 48 89 DF E8 [4] 85 C0 }
  condition:
    any of them
}

rule hex_35
{
  meta:
    severity = "critical"
  strings:
    $h0 = { 48 8D 3D ?? ?? ?? ?? E8 }
    $h1 = { C7 44 24 ?? 00 00 00 00 }
    $h2 = { 7F 45 4C 46 02 01 01 }
  condition:
    any of them
}

rule hex_36
{
  meta:
    severity = "info"
  strings:
    $h0 = { 41 57 41 56 41 55 }
  condition:
    any of them
}

rule hex_37
{
  meta:
    severity = "high"
    attack_technique = "T1548"
  strings:
    $h0 = { 2F 62 69 6E 2F ( 73 68 | 62 61 73 68 ) }
    $h1 = { F3 0F 1E FA }
    $h2 = { 48 8B ?? 24 }
  condition:
    (#h0 > 5) or all of them
}

rule hex_38
{
  meta:
    severity = "low"
  strings:
    $h0 = { 48 8D 3D ?? ?? ?? ?? E8 }
    $h1 = { FF 25 ?? ?? ?? ?? }
    $h2 = { 48 89 DF E8 [4] 85 C0 }
  condition:
    ($h0 at 0) or all of them
}

rule hex_39
{
  meta:
    severity = "high"
  strings:
    $h0 = { C7 44 24 ?? 00 00 00 00 }
    $h1 = { 2F 62 69 6E 2F ( 73 68 | 62 61 73 68 ) }
  condition:
    all of them
}

rule regex_00
{
  meta:
    severity = "Low"
    attack_technique = "T1059"
  strings:
    $r = /https?:\/\/[a-z0-9.\-]{6,40}\//
  condition:
    #r > 3
}

rule regex_01
{
  meta:
    severity = "medium"
  strings:
    $r = /GLIBC_2\.[0-9]{1,2}/
  condition:
    #r > 2
}

rule regex_02
{
  meta:
    severity = "HIGH"
  strings:
    $r = /BEGIN [A-Z ]{3,20} KEY/
  condition:
    #r > 0
}

rule regex_03
{
  meta:
    severity = "Low"
    attack_technique = "T1003"
  strings:
    $r = /\/usr\/(lib|share)\/[a-z]{3,12}/
  condition:
    #r > 1
}

rule regex_04
{
  meta:
    severity = "low"
  strings:
    $r = /127\.0\.0\.[0-9]{1,3}/
  condition:
    #r > 3
}

rule cond_00
{
  meta:
    severity = "Low"
  condition:
    uint32(0) == 0x464C457F
}

rule cond_01
{
  meta:
    severity = "info"
  condition:
    uint16(0) == 0x5A4D
}

rule cond_02
{
  meta:
    severity = "Low"
  condition:
    uint16(0) == 0x2123
}

rule cond_03
{
  meta:
    severity = "critical"
  condition:
    filesize < 4KB
}

rule cond_04
{
  meta:
    severity = "medium"
  condition:
    filesize > 1MB
}

rule cond_05
{
  meta:
    severity = "high"
    attack_technique = "T1071"
    is_blocking = false
  condition:
    uint8(4) == 2 and uint8(5) == 1
}

rule cond_06
{
  meta:
    severity = "Low"
    attack_technique = "T1071"
  condition:
    uint32be(0) == 0x23212F75
}

rule cond_07
{
  meta:
    severity = "Low"
    attack_technique = "T1027"
  condition:
    filesize > 100KB and uint32(0) == 0x464C457F
}

rule cond_08
{
  meta:
    severity = "medium"
    attack_technique = "T1055"
  condition:
    for any i in (0..3) : (uint8(i) == 0x7F)
}

rule cond_09
{
  meta:
    severity = "Low"
  condition:
    uint16(0) == 0x2123 and filesize < 1KB
}

rule cond_10
{
  meta:
    severity = "high"
  condition:
    uint8(0) == 0x23
}

rule cond_11
{
  meta:
    severity = "low"
    attack_technique = "T1027"
  condition:
    filesize == 0
}

rule cond_12
{
  meta:
    severity = "medium"
    attack_technique = "T1071"
  condition:
    uint32(0) == 0xFEEDFACF
}

rule cond_13
{
  meta:
    severity = "Low"
  condition:
    uint32(0) == 0xCAFEBABE
}

rule cond_14
{
  meta:
    severity = "high"
    attack_technique = "T1071"
  condition:
    uint16(18) == 62
}
