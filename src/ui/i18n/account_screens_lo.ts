<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>AccountDialog</name>
    <message>
        <source>Cancel</source>
        <translation>ຍົກເລີກ</translation>
    </message>
</context>
<context>
    <name>AccountScreen</name>
    <message>
        <source>Profile</source>
        <translation>ໂປຣໄຟລ໌</translation>
    </message>
    <message>
        <source>My devices</source>
        <translation>ອຸປະກອນຂອງຂ້ອຍ</translation>
    </message>
    <message>
        <source>Enter without approval</source>
        <translation>ເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດ</translation>
    </message>
    <message>
        <source>Entry history</source>
        <translation>ປະຫວັດການເຂົ້າ</translation>
    </message>
    <message>
        <source>Devices signed in to this account. With Nivor open, ask them straight away, with no QR or 12-digit code</source>
        <translation>ອຸປະກອນທີ່ເຂົ້າສູ່ລະບົບບັນຊີນີ້ ເມື່ອເປີດ Nivor ໄວ້ ຂໍເຂົ້າໄດ້ທັນທີໂດຍບໍ່ຕ້ອງໃຊ້ QR ຫຼື ລະຫັດ 12 ຕົວ</translation>
    </message>
    <message>
        <source>Entries without approval into this account's devices, for 90 days</source>
        <translation>ການເຂົ້າອຸປະກອນຂອງບັນຊີນີ້ໂດຍບໍ່ຕ້ອງອະນຸມັດ ຍ້ອນຫຼັງ 90 ມື້</translation>
    </message>
    <message>
        <source>Your name</source>
        <translation>ຊື່ຂອງທ່ານ</translation>
    </message>
    <message>
        <source>The other side sees this name with your device's name.</source>
        <translation>ອີກຝ່າຍຈະເຫັນຊື່ນີ້ພ້ອມຊື່ອຸປະກອນຂອງທ່ານ</translation>
    </message>
    <message>
        <source>Delete account?</source>
        <translation>ລຶບບັນຊີບໍ່?</translation>
    </message>
    <message>
        <source>Your account and all its ways to sign in will be deleted and can't be recovered. You can still share your screen without an account.</source>
        <translation>ບັນຊີ ແລະ ທຸກຊ່ອງທາງເຂົ້າສູ່ລະບົບຈະຖືກລຶບ ແລະ ກູ້ຄືນບໍ່ໄດ້ ທ່ານຍັງແບ່ງປັນໜ້າຈໍໄດ້ໂດຍບໍ່ຕ້ອງມີບັນຊີ</translation>
    </message>
    <message>
        <source>Delete account</source>
        <translation>ລຶບບັນຊີ</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>ອອກຈາກລະບົບ</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>ບັນຊີ</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>ລອງອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>Change profile photo</source>
        <translation>ປ່ຽນຮູບໂປຣໄຟລ໌</translation>
    </message>
    <message>
        <source>Add a profile photo</source>
        <translation>ເພີ່ມຮູບໂປຣໄຟລ໌</translation>
    </message>
    <message>
        <source>Shown when you ask to remote a device or share your screen.</source>
        <translation>ສະແດງເມື່ອທ່ານຂໍຣີໂມດອຸປະກອນ ຫຼື ແບ່ງປັນໜ້າຈໍ</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>ລຶບອອກ</translation>
    </message>
    <message>
        <source>Show my photo to others</source>
        <translation>ສະແດງຮູບຂອງຂ້ອຍໃຫ້ຜູ້ອື່ນເຫັນ</translation>
    </message>
    <message>
        <source>When off, the other side sees only your first letter.</source>
        <translation>ເມື່ອປິດ ອີກຝ່າຍຈະເຫັນພຽງຕົວອັກສອນທຳອິດຂອງທ່ານ</translation>
    </message>
    <message>
        <source>Ways to sign in</source>
        <translation>ຊ່ອງທາງເຂົ້າສູ່ລະບົບ</translation>
    </message>
</context>
<context>
    <name>AccountScreens</name>
    <message>
        <source>That picture file is too large. Choose one under %1 MB.</source>
        <translation>ໄຟລ໌ຮູບພາບນັ້ນໃຫຍ່ເກີນໄປ. ເລືອກໄຟລ໌ທີ່ນ້ອຍກວ່າ %1 MB</translation>
    </message>
    <message>
        <source>That file is not a picture Nivor can read.</source>
        <translation>ໄຟລ໌ນັ້ນບໍ່ແມ່ນຮູບພາບທີ່ Nivor ອ່ານໄດ້</translation>
    </message>
    <message>
        <source>%1 was signed out and %2 no longer lets devices in without approval</source>
        <translation>%1 ຖືກນຳອອກຈາກລະບົບ ແລະ %2 ບໍ່ຮັບອຸປະກອນເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດອີກຕໍ່ໄປ</translation>
    </message>
    <message>
        <source>Someone pressed &quot;Not me&quot;</source>
        <translation>ມີຄົນກົດ &quot;ບໍ່ແມ່ນຂ້ອຍ&quot;</translation>
    </message>
    <message>
        <source>%1 gave 5 wrong codes while asking to enter %2, so the codes are locked for 15 minutes</source>
        <translation>%1 ໃສ່ລະຫັດຜິດ 5 ເທື່ອ ຂະນະຂໍເຂົ້າ %2 ດັ່ງນັ້ນລະຫັດຈຶ່ງຖືກລັອກໄວ້ 15 ນາທີ</translation>
    </message>
    <message>
        <source>Too many wrong authenticator codes</source>
        <translation>ໃສ່ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນຜິດຫຼາຍເທື່ອເກີນໄປ</translation>
    </message>
    <message>
        <source>%1 gave the password of %2 wrong several times, so %2 is locked for a while</source>
        <translation>%1 ໃສ່ລະຫັດຜ່ານຂອງ %2 ຜິດຫຼາຍເທື່ອ ດັ່ງນັ້ນ %2 ຈຶ່ງຖືກລັອກໄວ້ຊົ່ວຄາວ</translation>
    </message>
    <message>
        <source>Too many wrong passwords</source>
        <translation>ໃສ່ລະຫັດຜ່ານຜິດຫຼາຍເທື່ອເກີນໄປ</translation>
    </message>
    <message>
        <source>%1 entered %2 with the password and a code from the authenticator app</source>
        <translation>%1 ເຂົ້າ %2 ດ້ວຍລະຫັດຜ່ານ ແລະ ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນ</translation>
    </message>
    <message>
        <source>A device was entered without approval</source>
        <translation>ມີການເຂົ້າອຸປະກອນໂດຍບໍ່ຕ້ອງອະນຸມັດ</translation>
    </message>
    <message>
        <source>A device of the account</source>
        <translation>ອຸປະກອນໜຶ່ງຂອງບັນຊີ</translation>
    </message>
    <message>
        <source>just now</source>
        <translation>ຫາກໍ່ນີ້</translation>
    </message>
    <message>
        <source>1 minute ago</source>
        <translation>1 ນາທີກ່ອນ</translation>
    </message>
    <message numerus="yes">
        <source>%n minutes ago</source>
        <translation>
            <numerusform>%n ນາທີກ່ອນ</numerusform>
            <numerusform>%n ນາທີກ່ອນ</numerusform>
        </translation>
    </message>
    <message>
        <source>1 day ago</source>
        <translation>1 ມື້ກ່ອນ</translation>
    </message>
    <message numerus="yes">
        <source>%n days ago</source>
        <translation>
            <numerusform>%n ມື້ກ່ອນ</numerusform>
            <numerusform>%n ມື້ກ່ອນ</numerusform>
        </translation>
    </message>
    <message>
        <source>1 hour ago</source>
        <translation>1 ຊົ່ວໂມງກ່ອນ</translation>
    </message>
    <message numerus="yes">
        <source>%n hours ago</source>
        <translation>
            <numerusform>%n ຊົ່ວໂມງກ່ອນ</numerusform>
            <numerusform>%n ຊົ່ວໂມງກ່ອນ</numerusform>
        </translation>
    </message>
    <message>
        <source>Mobile number</source>
        <translation>ເບີມືຖື</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>ອີເມວ</translation>
    </message>
    <message>
        <source>Too long</source>
        <translation>ຍາວເກີນໄປ</translation>
    </message>
    <message>
        <source>A password uses English letters, digits and symbols only. Check whether the keyboard is set to another language.</source>
        <translation>ລະຫັດຜ່ານໃຊ້ໄດ້ສະເພາະຕົວອັກສອນພາສາອັງກິດ ຕົວເລກ ແລະ ສັນຍາລັກ ກວດເບິ່ງວ່າແປ້ນພິມເປັນພາສາອື່ນຢູ່ບໍ່</translation>
    </message>
    <message>
        <source>A password is at least 12 characters</source>
        <translation>ລະຫັດຜ່ານຕ້ອງມີຢ່າງໜ້ອຍ 12 ຕົວອັກສອນ</translation>
    </message>
    <message>
        <source>Use at least 3 of these: small letters, capital letters, digits, symbols</source>
        <translation>ໃຊ້ຢ່າງໜ້ອຍ 3 ຢ່າງ: ຕົວພິມນ້ອຍ ຕົວພິມໃຫຍ່ ຕົວເລກ ສັນຍາລັກ</translation>
    </message>
    <message>
        <source>Too easy to guess: avoid runs such as 1234, abcd or aaaa</source>
        <translation>ເດົາງ່າຍເກີນໄປ ຫຼີກລ່ຽງລຳດັບເຊັ່ນ 1234, abcd ຫຼື aaaa</translation>
    </message>
    <message>
        <source>Holds a common word such as password or qwerty. Choose something only you would think of.</source>
        <translation>ມີຄຳທີ່ໃຊ້ທົ່ວໄປເຊັ່ນ password ຫຼື qwerty ເລືອກສິ່ງທີ່ມີແຕ່ທ່ານຈະນຶກເຖິງ</translation>
    </message>
    <message>
        <source>Holds your name, email, phone number or this device's name, which others may know</source>
        <translation>ມີຊື່ ອີເມວ ເບີໂທ ຫຼື ຊື່ອຸປະກອນນີ້ ເຊິ່ງຄົນອື່ນອາດຮູ້</translation>
    </message>
    <message>
        <source>This computer could not keep it. Try again.</source>
        <translation>ຄອມພິວເຕີເຄື່ອງນີ້ເກັບໄວ້ບໍ່ໄດ້ ລອງອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>That email address isn't valid</source>
        <translation>ທີ່ຢູ່ອີເມວນັ້ນບໍ່ຖືກຕ້ອງ</translation>
    </message>
    <message>
        <source>Enter a Thai number like 081 234 5678. For other countries, enter + and the country code, such as +856 20 1234 5678.</source>
        <translation>ໃສ່ເບີໄທແບບ 081 234 5678 ສຳລັບປະເທດອື່ນ ໃສ່ + ແລະ ລະຫັດປະເທດ ເຊັ່ນ +856 20 1234 5678</translation>
    </message>
    <message>
        <source>1 device</source>
        <translation>ອຸປະກອນ 1 ເຄື່ອງ</translation>
    </message>
    <message numerus="yes">
        <source>%n devices</source>
        <translation>
            <numerusform>ອຸປະກອນ %n ເຄື່ອງ</numerusform>
            <numerusform>ອຸປະກອນ %n ເຄື່ອງ</numerusform>
        </translation>
    </message>
    <message>
        <source>On</source>
        <translation>ເປີດ</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>ປິດ</translation>
    </message>
    <message>
        <source>Couldn't load your account</source>
        <translation>ໂຫຼດບັນຊີຂອງທ່ານບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>ເປີດຢູ່</translation>
    </message>
    <message>
        <source>Last active %1</source>
        <translation>ໃຊ້ງານຫຼ້າສຸດ %1</translation>
    </message>
    <message>
        <source>Cannot be remoted</source>
        <translation>ຣີໂມດບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>Entered</source>
        <translation>ເຂົ້າແລ້ວ</translation>
    </message>
    <message>
        <source>Entered for %1 min</source>
        <translation>ເຂົ້າຢູ່ %1 ນາທີ</translation>
    </message>
    <message>
        <source>Wrong password</source>
        <translation>ລະຫັດຜ່ານຜິດ</translation>
    </message>
    <message>
        <source>Wrong passwords; the device locked</source>
        <translation>ລະຫັດຜ່ານຜິດຫຼາຍຄັ້ງ ອຸປະກອນລັອກແລ້ວ</translation>
    </message>
    <message>
        <source>Wrong authenticator code</source>
        <translation>ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນຜິດ</translation>
    </message>
    <message>
        <source>5 wrong authenticator codes; locked 15 minutes</source>
        <translation>ລະຫັດຢືນຢັນຕົວຕົນຜິດ 5 ຄັ້ງ ລັອກ 15 ນາທີ</translation>
    </message>
    <message>
        <source>Got in with the code; the device has not confirmed</source>
        <translation>ເຂົ້າດ້ວຍລະຫັດແລ້ວ ແຕ່ອຸປະກອນຍັງບໍ່ຢືນຢັນ</translation>
    </message>
    <message>
        <source>Couldn't read the history</source>
        <translation>ອ່ານປະຫວັດບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>Done. Set a new password on that device before turning it on again, and if you think someone has your authenticator app, contact %1 to reset it.</source>
        <translation>ຮຽບຮ້ອຍ ຕັ້ງລະຫັດຜ່ານໃໝ່ໃນອຸປະກອນນັ້ນກ່ອນເປີດໃຊ້ອີກຄັ້ງ ແລະ ຖ້າຄິດວ່າມີຄົນມີແອັບຢືນຢັນຕົວຕົນຂອງທ່ານ ຕິດຕໍ່ %1 ເພື່ອຣີເຊັດ</translation>
    </message>
    <message>
        <source>allow entering this computer without approval</source>
        <translation>ອະນຸຍາດໃຫ້ເຂົ້າຄອມພິວເຕີເຄື່ອງນີ້ໂດຍບໍ່ຕ້ອງອະນຸມັດ</translation>
    </message>
    <message>
        <source>The check did not pass, so nothing changed</source>
        <translation>ການກວດສອບບໍ່ຜ່ານ ຈຶ່ງບໍ່ມີຫຍັງປ່ຽນ</translation>
    </message>
    <message>
        <source>The two do not match</source>
        <translation>ສອງຊ່ອງບໍ່ກົງກັນ</translation>
    </message>
    <message>
        <source>Signs in by itself after starting</source>
        <translation>ເຂົ້າສູ່ລະບົບເອງຫຼັງເປີດເຄື່ອງ</translation>
    </message>
    <message>
        <source>Disk encryption off</source>
        <translation>ປິດການເຂົ້າລະຫັດດິສກ໌</translation>
    </message>
    <message>
        <source>Starts by itself when power returns</source>
        <translation>ເປີດເຄື່ອງເອງເມື່ອໄຟກັບມາ</translation>
    </message>
    <message>
        <source>In the login screen's settings (on GNOME: Settings, Users, Automatic Login), turn on automatic login for your account. Nivor then starts by itself, and you can enter from your other devices.</source>
        <translation>ໃນການຕັ້ງຄ່າຂອງໜ້າຈໍເຂົ້າສູ່ລະບົບ (ໃນ GNOME: ການຕັ້ງຄ່າ, ຜູ້ໃຊ້, ເຂົ້າລະບົບອັດຕະໂນມັດ) ເປີດການເຂົ້າສູ່ລະບົບອັດຕະໂນມັດໃຫ້ບັນຊີຂອງທ່ານ ຈາກນັ້ນ Nivor ຈະເປີດເອງ ແລະ ທ່ານເຂົ້າມາຈາກອຸປະກອນອື່ນໄດ້</translation>
    </message>
    <message>
        <source>With an encrypted disk, the computer waits for its passphrase before it starts, so it cannot sign in by itself.</source>
        <translation>ເມື່ອດິສກ໌ຖືກເຂົ້າລະຫັດ ຄອມພິວເຕີຈະລໍຖ້າລະຫັດຜ່ານຂອງດິສກ໌ກ່ອນເລີ່ມເຮັດວຽກ ຈຶ່ງເຂົ້າສູ່ລະບົບເອງບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>In the computer's firmware setup (BIOS or UEFI), turn on starting after a power loss, often called &quot;Restore on AC power loss&quot;. Without it, someone presses the power button. Nivor cannot read this setting.</source>
        <translation>ໃນການຕັ້ງຄ່າເຟີມແວຂອງຄອມພິວເຕີ (BIOS ຫຼື UEFI) ເປີດການເລີ່ມເຮັດວຽກຫຼັງໄຟດັບ ເຊິ່ງມັກເອີ້ນວ່າ &quot;Restore on AC power loss&quot; ຖ້າບໍ່ເປີດ ຕ້ອງມີຄົນກົດປຸ່ມເປີດເຄື່ອງ Nivor ອ່ານຄ່ານີ້ບໍ່ໄດ້</translation>
    </message>
</context>
<context>
    <name>AuthenticatorCard</name>
    <message>
        <source>Authenticator app</source>
        <translation>ແອັບຢືນຢັນຕົວຕົນ</translation>
    </message>
    <message>
        <source>Set up</source>
        <translation>ຕັ້ງຄ່າແລ້ວ</translation>
    </message>
    <message>
        <source>Not set up</source>
        <translation>ຍັງບໍ່ໄດ້ຕັ້ງຄ່າ</translation>
    </message>
    <message>
        <source>Entering one of your devices without approval asks for its password and a 6-digit code from an app such as Google Authenticator or Microsoft Authenticator, so a stolen sign-in code is not enough. One app serves all your devices.</source>
        <translation>ການເຂົ້າອຸປະກອນຂອງທ່ານໂດຍບໍ່ຕ້ອງອະນຸມັດຕ້ອງໃຊ້ລະຫັດຜ່ານຂອງອຸປະກອນນັ້ນ ແລະ ລະຫັດ 6 ຕົວຈາກແອັບເຊັ່ນ Google Authenticator ຫຼື Microsoft Authenticator ລະຫັດເຂົ້າສູ່ລະບົບທີ່ຖືກລັກຈຶ່ງບໍ່ພໍ ແອັບດຽວໃຊ້ໄດ້ກັບທຸກອຸປະກອນຂອງທ່ານ</translation>
    </message>
    <message>
        <source>Set up authenticator app</source>
        <translation>ຕັ້ງຄ່າແອັບຢືນຢັນຕົວຕົນ</translation>
    </message>
    <message>
        <source>Lost the phone with the app? Contact Nivor support at %1. Only our staff can reset it, after checking it is you.</source>
        <translation>ໂທລະສັບທີ່ມີແອັບເສຍ? ຕິດຕໍ່ຝ່າຍຊ່ວຍເຫຼືອ Nivor ທີ່ %1 ສະເພາະພະນັກງານຂອງພວກເຮົາເທົ່ານັ້ນທີ່ຣີເຊັດໄດ້ ຫຼັງກວດສອບວ່າແມ່ນທ່ານ</translation>
    </message>
</context>
<context>
    <name>EntryHistorySection</name>
    <message>
        <source>Nivor will sign %1 out, end any session it has open, and stop %2 letting devices in without approval. Then set a new password on %2 before turning it on again.</source>
        <translation>Nivor ຈະນຳ %1 ອອກຈາກລະບົບ ປິດເຊດຊັນທີ່ເປີດຢູ່ ແລະ ຢຸດໃຫ້ %2 ຮັບອຸປະກອນເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດ ຈາກນັ້ນຕັ້ງລະຫັດຜ່ານໃໝ່ໃນ %2 ກ່ອນເປີດໃຊ້ອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>This wasn't you?</source>
        <translation>ນີ້ບໍ່ແມ່ນທ່ານບໍ່?</translation>
    </message>
    <message>
        <source>Yes, not me</source>
        <translation>ແມ່ນ, ບໍ່ແມ່ນຂ້ອຍ</translation>
    </message>
    <message>
        <source>Delete all history?</source>
        <translation>ລຶບປະຫວັດທັງໝົດບໍ່?</translation>
    </message>
    <message>
        <source>Delete this entry?</source>
        <translation>ລຶບລາຍການນີ້ບໍ່?</translation>
    </message>
    <message>
        <source>Enter the 6-digit code from your authenticator app. The account's owner gets an email whenever history is deleted. Entries of the last 24 hours, and sessions still open, stay.</source>
        <translation>ໃສ່ລະຫັດ 6 ຕົວຈາກແອັບຢືນຢັນຕົວຕົນ ເຈົ້າຂອງບັນຊີຈະໄດ້ຮັບອີເມວທຸກຄັ້ງທີ່ມີການລຶບປະຫວັດ ລາຍການໃນ 24 ຊົ່ວໂມງຫຼ້າສຸດ ແລະ ເຊດຊັນທີ່ຍັງເປີດຢູ່ຈະບໍ່ຖືກລຶບ</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>ລຶບ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ຍົກເລີກ</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>ລອງອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>No entries without approval yet</source>
        <translation>ຍັງບໍ່ມີການເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດ</translation>
    </message>
    <message>
        <source>Marked as not me</source>
        <translation>ໝາຍວ່າບໍ່ແມ່ນຂ້ອຍແລ້ວ</translation>
    </message>
    <message>
        <source>Not me</source>
        <translation>ບໍ່ແມ່ນຂ້ອຍ</translation>
    </message>
    <message>
        <source>Delete all history</source>
        <translation>ລຶບປະຫວັດທັງໝົດ</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Disowned: the banner goes, the advice stays 10 seconds</source>
        <translation>ປະຕິເສດແລ້ວ: ແຖບແຈ້ງເຕືອນຫາຍໄປ ຄຳແນະນຳສະແດງຢູ່ 10 ວິນາທີ</translation>
    </message>
    <message>
        <source>&quot;Not me&quot; asks first</source>
        <translation>&quot;ບໍ່ແມ່ນຂ້ອຍ&quot; ຖາມກ່ອນ</translation>
    </message>
    <message>
        <source>Someone disowned an entry: no &quot;Not me&quot; button</source>
        <translation>ມີຄົນປະຕິເສດການເຂົ້າ: ບໍ່ມີປຸ່ມ &quot;ບໍ່ແມ່ນຂ້ອຍ&quot;</translation>
    </message>
    <message>
        <source>Authenticator codes locked</source>
        <translation>ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນຖືກລັອກ</translation>
    </message>
    <message>
        <source>A device was entered without approval</source>
        <translation>ມີການເຂົ້າອຸປະກອນໂດຍບໍ່ຕ້ອງອະນຸມັດ</translation>
    </message>
    <message>
        <source>Entry notice</source>
        <translation>ການແຈ້ງເຕືອນການເຂົ້າ</translation>
    </message>
    <message>
        <source>A picked photo file that is too large</source>
        <translation>ໄຟລ໌ຮູບທີ່ເລືອກໃຫຍ່ເກີນໄປ</translation>
    </message>
    <message>
        <source>A profile photo is kept</source>
        <translation>ມີຮູບໂປຣໄຟລ໌ຢູ່ແລ້ວ</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>ເຂົ້າສູ່ລະບົບ</translation>
    </message>
    <message>
        <source>Every way in, after a signed-out session</source>
        <translation>ທຸກຊ່ອງທາງ ຫຼັງເຊດຊັນຖືກອອກຈາກລະບົບ</translation>
    </message>
    <message>
        <source>Email only, with a refused address</source>
        <translation>ອີເມວເທົ່ານັ້ນ ພ້ອມທີ່ຢູ່ທີ່ຖືກປະຕິເສດ</translation>
    </message>
    <message>
        <source>No way in offered</source>
        <translation>ບໍ່ມີຊ່ອງທາງໃຫ້ເຂົ້າ</translation>
    </message>
    <message>
        <source>Sign-in code</source>
        <translation>ລະຫັດເຂົ້າສູ່ລະບົບ</translation>
    </message>
    <message>
        <source>Waiting before a new code</source>
        <translation>ລໍຖ້າກ່ອນຂໍລະຫັດໃໝ່</translation>
    </message>
    <message>
        <source>A new code may be sent; a wrong code</source>
        <translation>ສົ່ງລະຫັດໃໝ່ໄດ້ ລະຫັດຜິດ</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>ບັນຊີ</translation>
    </message>
    <message>
        <source>Wide: the profile</source>
        <translation>ຈໍກວ້າງ: ໂປຣໄຟລ໌</translation>
    </message>
    <message>
        <source>Narrow: the section list</source>
        <translation>ຈໍແຄບ: ລາຍການຫົວຂໍ້</translation>
    </message>
    <message>
        <source>The account could not be read</source>
        <translation>ອ່ານບັນຊີບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>Deleting asks first</source>
        <translation>ຖາມກ່ອນລຶບ</translation>
    </message>
    <message>
        <source>Wide: own devices</source>
        <translation>ຈໍກວ້າງ: ອຸປະກອນຂອງຕົນເອງ</translation>
    </message>
    <message>
        <source>My devices</source>
        <translation>ອຸປະກອນຂອງຂ້ອຍ</translation>
    </message>
    <message>
        <source>This device, a remotable one, a phone and an offline one</source>
        <translation>ອຸປະກອນນີ້ ເຄື່ອງທີ່ຣີໂມດໄດ້ ໂທລະສັບ ແລະ ເຄື່ອງທີ່ອອບລາຍ</translation>
    </message>
    <message>
        <source>Signing a device out asks first</source>
        <translation>ຖາມກ່ອນນຳອຸປະກອນອອກຈາກລະບົບ</translation>
    </message>
    <message>
        <source>Enter without approval</source>
        <translation>ເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດ</translation>
    </message>
    <message>
        <source>Off, authenticator not set up</source>
        <translation>ປິດ ຍັງບໍ່ໄດ້ຕັ້ງຄ່າແອັບຢືນຢັນຕົວຕົນ</translation>
    </message>
    <message>
        <source>On, authenticator set up</source>
        <translation>ເປີດ ຕັ້ງຄ່າແອັບຢືນຢັນຕົວຕົນແລ້ວ</translation>
    </message>
    <message>
        <source>Turned off for a stronger password</source>
        <translation>ປິດໄວ້ເພື່ອໃຊ້ລະຫັດຜ່ານທີ່ແຂງແຮງຂຶ້ນ</translation>
    </message>
    <message>
        <source>Set a password</source>
        <translation>ຕັ້ງລະຫັດຜ່ານ</translation>
    </message>
    <message>
        <source>The authenticator is set up first</source>
        <translation>ຕັ້ງຄ່າແອັບຢືນຢັນຕົວຕົນກ່ອນ</translation>
    </message>
    <message>
        <source>At the first window size, the authenticator not yet set up</source>
        <translation>ທີ່ຂະໜາດໜ້າຕ່າງເລີ່ມຕົ້ນ ຍັງບໍ່ໄດ້ຕັ້ງຄ່າແອັບຢືນຢັນຕົວຕົນ</translation>
    </message>
    <message>
        <source>A short password, and two that differ</source>
        <translation>ລະຫັດຜ່ານສັ້ນ ແລະ ສອງຊ່ອງບໍ່ກົງກັນ</translation>
    </message>
    <message>
        <source>Set up authenticator app</source>
        <translation>ຕັ້ງຄ່າແອັບຢືນຢັນຕົວຕົນ</translation>
    </message>
    <message>
        <source>A code the service refused</source>
        <translation>ລະຫັດທີ່ບໍລິການປະຕິເສດ</translation>
    </message>
    <message>
        <source>Entry history</source>
        <translation>ປະຫວັດການເຂົ້າ</translation>
    </message>
    <message>
        <source>Entered, refused and disowned entries</source>
        <translation>ການເຂົ້າທີ່ສຳເລັດ ຖືກປະຕິເສດ ແລະ ບໍ່ແມ່ນຂ້ອຍ</translation>
    </message>
    <message>
        <source>No entries yet</source>
        <translation>ຍັງບໍ່ມີລາຍການ</translation>
    </message>
    <message>
        <source>Deleting needs an authenticator code</source>
        <translation>ການລຶບຕ້ອງໃຊ້ລະຫັດຢືນຢັນຕົວຕົນ</translation>
    </message>
    <message>
        <source>While the ways in load</source>
        <translation>ລະຫວ່າງໂຫຼດວິທີເຂົ້າສູ່ລະບົບ</translation>
    </message>
    <message>
        <source>One way in only</source>
        <translation>ມີວິທີເຂົ້າສູ່ລະບົບວິທີດຽວ</translation>
    </message>
    <message>
        <source>A mobile number the service refused</source>
        <translation>ເບີມືຖືທີ່ບໍລິການບໍ່ຮັບ</translation>
    </message>
    <message>
        <source>Heard-from question</source>
        <translation>ຄຳຖາມວ່າຮູ້ຈັກຈາກໃສ</translation>
    </message>
    <message>
        <source>Asked once after an account is made</source>
        <translation>ຖາມຄັ້ງດຽວຫຼັງສ້າງບັນຊີ</translation>
    </message>
    <message>
        <source>Renaming a device</source>
        <translation>ການປ່ຽນຊື່ອຸປະກອນ</translation>
    </message>
    <message>
        <source>On, but this session cannot take input</source>
        <translation>ເປີດຢູ່ ແຕ່ເຊດຊັນນີ້ຮັບການຄວບຄຸມບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>Ready, not ready and unknown readiness</source>
        <translation>ຄວາມພ້ອມ: ພ້ອມ, ບໍ່ພ້ອມ ແລະ ບໍ່ຮູ້</translation>
    </message>
    <message>
        <source>A Wayland session: neither the screen nor input</source>
        <translation>ເຊດຊັນ Wayland: ບໍ່ໄດ້ທັງໜ້າຈໍ ແລະ ການຄວບຄຸມ</translation>
    </message>
    <message>
        <source>Waiting for the setup key</source>
        <translation>ກຳລັງລໍຖ້າລະຫັດຕັ້ງຄ່າ</translation>
    </message>
    <message>
        <source>The setup key could not be had</source>
        <translation>ຮັບລະຫັດຕັ້ງຄ່າບໍ່ໄດ້</translation>
    </message>
</context>
<context>
    <name>MyDevicesList</name>
    <message>
        <source>Device name</source>
        <translation>ຊື່ອຸປະກອນ</translation>
    </message>
    <message>
        <source>Your other devices and the people you connect with see this name.</source>
        <translation>ອຸປະກອນອື່ນຂອງທ່ານ ແລະ ຄົນທີ່ທ່ານເຊື່ອມຕໍ່ນຳຈະເຫັນຊື່ນີ້</translation>
    </message>
    <message>
        <source>Sign %1 out?</source>
        <translation>ນຳ %1 ອອກຈາກລະບົບບໍ່?</translation>
    </message>
    <message>
        <source>That device must sign in again before it can remote or be asked.</source>
        <translation>ອຸປະກອນນັ້ນຕ້ອງເຂົ້າສູ່ລະບົບໃໝ່ກ່ອນຈຶ່ງຈະຣີໂມດ ຫຼື ຖືກຂໍເຂົ້າໄດ້</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>ອອກຈາກລະບົບ</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>ລອງອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>%1 · this device</source>
        <translation>%1 · ອຸປະກອນນີ້</translation>
    </message>
    <message>
        <source>Can ask to join, but cannot be remoted</source>
        <translation>ຂໍເຂົ້າຮ່ວມໄດ້ ແຕ່ຖືກຣີໂມດບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>Your other devices can ask while Nivor stays open</source>
        <translation>ອຸປະກອນອື່ນຂອງທ່ານຂໍເຂົ້າໄດ້ໃນຂະນະທີ່ Nivor ເປີດຢູ່</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>ປ່ຽນຊື່</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>ລະຫັດຜ່ານ</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>ຕົວເລືອກ</translation>
    </message>
    <message>
        <source>Ask to join (someone must approve)</source>
        <translation>ຂໍເຂົ້າຮ່ວມ (ຕ້ອງມີຄົນອະນຸມັດ)</translation>
    </message>
    <message>
        <source>Enter with password</source>
        <translation>ເຂົ້າດ້ວຍລະຫັດຜ່ານ</translation>
    </message>
    <message>
        <source>Ask for approval instead</source>
        <translation>ຂໍອະນຸມັດແທນ</translation>
    </message>
    <message>
        <source>Tap ⋮ to sign that device out</source>
        <translation>ແຕະ ⋮ ເພື່ອນຳອຸປະກອນນັ້ນອອກຈາກລະບົບ</translation>
    </message>
    <message>
        <source>No other device is signed in to this account.</source>
        <translation>ບໍ່ມີອຸປະກອນອື່ນເຂົ້າສູ່ລະບົບບັນຊີນີ້</translation>
    </message>
</context>
<context>
    <name>SignInCodeScreen</name>
    <message>
        <source>Enter the code</source>
        <translation>ໃສ່ລະຫັດ</translation>
    </message>
    <message>
        <source>We sent a 6-digit code to %1</source>
        <translation>ພວກເຮົາສົ່ງລະຫັດ 6 ຕົວໄປທີ່ %1 ແລ້ວ</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>ຢືນຢັນ</translation>
    </message>
    <message>
        <source>Didn't get the code? Send again in %1</source>
        <translation>ບໍ່ໄດ້ຮັບລະຫັດ? ສົ່ງອີກຄັ້ງໄດ້ໃນ %1</translation>
    </message>
    <message>
        <source>Send a new code</source>
        <translation>ສົ່ງລະຫັດໃໝ່</translation>
    </message>
</context>
<context>
    <name>SignInScreen</name>
    <message>
        <source>Sign in or sign up</source>
        <translation>ເຂົ້າສູ່ລະບົບ ຫຼື ສະໝັກ</translation>
    </message>
    <message>
        <source>No account yet? One is made for you, with no password to set.</source>
        <translation>ຍັງບໍ່ມີບັນຊີບໍ່? ລະບົບຈະສ້າງໃຫ້ທ່ານໂດຍບໍ່ຕ້ອງຕັ້ງລະຫັດຜ່ານ</translation>
    </message>
    <message>
        <source>Signing in isn't available right now. Try again later.</source>
        <translation>ຕອນນີ້ຍັງເຂົ້າສູ່ລະບົບບໍ່ໄດ້ ລອງໃໝ່ພາຍຫຼັງ</translation>
    </message>
    <message>
        <source>Continue with LINE</source>
        <translation>ດຳເນີນການຕໍ່ດ້ວຍ LINE</translation>
    </message>
    <message>
        <source>Continue with Google</source>
        <translation>ດຳເນີນການຕໍ່ດ້ວຍ Google</translation>
    </message>
    <message>
        <source>or</source>
        <translation>ຫຼື</translation>
    </message>
    <message>
        <source>Mobile number</source>
        <translation>ເບີມືຖື</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>ອີເມວ</translation>
    </message>
    <message>
        <source>name@example.com</source>
        <translation>name@example.com</translation>
    </message>
    <message>
        <source>08X XXX XXXX or +country code</source>
        <translation>08X XXX XXXX ຫຼື +ລະຫັດປະເທດ</translation>
    </message>
    <message>
        <source>Send code</source>
        <translation>ສົ່ງລະຫັດ</translation>
    </message>
    <message>
        <source>Get help without signing in</source>
        <translation>ຂໍຄວາມຊ່ວຍເຫຼືອໂດຍບໍ່ຕ້ອງເຂົ້າສູ່ລະບົບ</translation>
    </message>
</context>
<context>
    <name>TotpSetupCard</name>
    <message>
        <source>Setup key copied</source>
        <translation>ສຳເນົາກະແຈຕັ້ງຄ່າແລ້ວ</translation>
    </message>
    <message>
        <source>Check again</source>
        <translation>ກວດສອບອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>In Google Authenticator or Microsoft Authenticator, add an account and scan this code.</source>
        <translation>ໃນ Google Authenticator ຫຼື Microsoft Authenticator ໃຫ້ເພີ່ມບັນຊີແລ້ວສະແກນໂຄດນີ້</translation>
    </message>
    <message>
        <source>On this phone? Type this setup key in the app instead (time based):</source>
        <translation>ຢູ່ໃນໂທລະສັບເຄື່ອງນີ້ບໍ່? ພິມກະແຈຕັ້ງຄ່ານີ້ໃນແອັບແທນ (ແບບອີງເວລາ):</translation>
    </message>
    <message>
        <source>Copy setup key</source>
        <translation>ສຳເນົາກະແຈຕັ້ງຄ່າ</translation>
    </message>
    <message>
        <source>The 6-digit code the app shows</source>
        <translation>ລະຫັດ 6 ຕົວທີ່ແອັບສະແດງ</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>ຢືນຢັນ</translation>
    </message>
</context>
<context>
    <name>TotpSetupScreen</name>
    <message>
        <source>Set up authenticator app</source>
        <translation>ຕັ້ງຄ່າແອັບຢືນຢັນຕົວຕົນ</translation>
    </message>
    <message>
        <source>Entering one of your devices without approval asks for its password and a 6-digit code from an app such as Google Authenticator or Microsoft Authenticator, so a stolen sign-in code is not enough. One app serves all your devices.</source>
        <translation>ການເຂົ້າອຸປະກອນຂອງທ່ານໂດຍບໍ່ຕ້ອງອະນຸມັດຕ້ອງໃຊ້ລະຫັດຜ່ານຂອງອຸປະກອນນັ້ນ ແລະ ລະຫັດ 6 ຕົວຈາກແອັບເຊັ່ນ Google Authenticator ຫຼື Microsoft Authenticator ລະຫັດເຂົ້າສູ່ລະບົບທີ່ຖືກລັກຈຶ່ງບໍ່ພໍ ແອັບດຽວໃຊ້ໄດ້ກັບທຸກອຸປະກອນຂອງທ່ານ</translation>
    </message>
    <message>
        <source>Authenticator app set up</source>
        <translation>ຕັ້ງຄ່າແອັບຢືນຢັນຕົວຕົນແລ້ວ</translation>
    </message>
</context>
<context>
    <name>UnattendedSection</name>
    <message>
        <source>Let my devices in by themselves</source>
        <translation>ໃຫ້ອຸປະກອນຂອງຂ້ອຍເຂົ້າໄດ້ເອງ</translation>
    </message>
    <message>
        <source>Your other devices on this account enter with the password and your authenticator code, with nobody approving</source>
        <translation>ອຸປະກອນອື່ນໃນບັນຊີນີ້ເຂົ້າໄດ້ດ້ວຍລະຫັດຜ່ານ ແລະ ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນ ໂດຍບໍ່ຕ້ອງມີໃຜອະນຸມັດ</translation>
    </message>
    <message>
        <source>Entering without approval was turned off here: Nivor now asks for a stronger password and a code from your authenticator app. Set a new password to turn it on again.</source>
        <translation>ການເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດຖືກປິດຢູ່ນີ້ ເພາະຕອນນີ້ Nivor ຕ້ອງການລະຫັດຜ່ານທີ່ແຂງແຮງຂຶ້ນ ແລະ ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນ ຕັ້ງລະຫັດຜ່ານໃໝ່ເພື່ອເປີດໃຊ້ອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>On</source>
        <translation>ເປີດ</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>ປິດ</translation>
    </message>
    <message>
        <source>Your other devices on this account can enter this computer with a password set here and a code from your authenticator app, even with nobody at it. Nivor must be open and the computer unlocked. You get an email each time.</source>
        <translation>ອຸປະກອນອື່ນໃນບັນຊີນີ້ເຂົ້າຄອມພິວເຕີເຄື່ອງນີ້ໄດ້ດ້ວຍລະຫັດຜ່ານທີ່ຕັ້ງໄວ້ຢູ່ນີ້ ແລະ ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນ ເຖິງວ່າບໍ່ມີໃຜຢູ່ໜ້າເຄື່ອງ ຕ້ອງເປີດ Nivor ໄວ້ ແລະ ຄອມພິວເຕີຕ້ອງບໍ່ລັອກ ທ່ານຈະໄດ້ຮັບອີເມວທຸກຄັ້ງ</translation>
    </message>
    <message>
        <source>Share the clipboard when entered with the password</source>
        <translation>ແບ່ງປັນຄລິບບອດເມື່ອມີການເຂົ້າດ້ວຍລະຫັດຜ່ານ</translation>
    </message>
    <message>
        <source>Nobody is here to turn it on during such a session. Shares by QR or code still start with it off.</source>
        <translation>ລະຫວ່າງເຊດຊັນແບບນີ້ບໍ່ມີໃຜຢູ່ເປີດໃຫ້ ການແບ່ງປັນດ້ວຍ QR ຫຼື ລະຫັດຍັງເລີ່ມແບບປິດໄວ້</translation>
    </message>
    <message>
        <source>Change password</source>
        <translation>ປ່ຽນລະຫັດຜ່ານ</translation>
    </message>
    <message>
        <source>Entering without approval is on, but this session is not ready for everything below. Until it is, whoever enters with the password cannot see the screen, or can only view it.</source>
        <translation>ການເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດເປີດຢູ່ ແຕ່ເຊດຊັນນີ້ຍັງບໍ່ພ້ອມທຸກຢ່າງຂ້າງລຸ່ມ ຈົນກວ່າຈະພ້ອມ ຜູ້ທີ່ເຂົ້າມາດ້ວຍລະຫັດຜ່ານຈະເບິ່ງບໍ່ເຫັນໜ້າຈໍ ຫຼື ເບິ່ງໄດ້ຢ່າງດຽວ</translation>
    </message>
    <message>
        <source>Nivor checks again when you come back to it.</source>
        <translation>Nivor ຈະກວດສອບອີກຄັ້ງເມື່ອທ່ານກັບມາ</translation>
    </message>
</context>
<context>
    <name>UnattendedSetupScreen</name>
    <message>
        <source>Set a password</source>
        <translation>ຕັ້ງລະຫັດຜ່ານ</translation>
    </message>
    <message>
        <source>It stays on this computer only, and is used only here. Entering also needs a code from your authenticator app.</source>
        <translation>ລະຫັດຜ່ານຢູ່ໃນຄອມພິວເຕີເຄື່ອງນີ້ເທົ່ານັ້ນ ແລະ ໃຊ້ຢູ່ນີ້ເທົ່ານັ້ນ ການເຂົ້າຍັງຕ້ອງໃຊ້ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນນຳ</translation>
    </message>
    <message>
        <source>Check again</source>
        <translation>ກວດສອບອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>First set up the account's authenticator app. It is done once for all your devices.</source>
        <translation>ຕັ້ງຄ່າແອັບຢືນຢັນຕົວຕົນຂອງບັນຊີກ່ອນ ເຮັດຄັ້ງດຽວໃຊ້ໄດ້ກັບທຸກອຸປະກອນ</translation>
    </message>
    <message>
        <source>Password, at least 12 characters</source>
        <translation>ລະຫັດຜ່ານ ຢ່າງໜ້ອຍ 12 ຕົວອັກສອນ</translation>
    </message>
    <message>
        <source>At least 12 characters, with 3 of these 4: small letters, capital letters, digits, symbols. Not a common word, your name, email or phone number, or an easy run such as 1234 or aaaa.</source>
        <translation>ຢ່າງໜ້ອຍ 12 ຕົວອັກສອນ ມີ 3 ໃນ 4 ຢ່າງນີ້: ຕົວພິມນ້ອຍ ຕົວພິມໃຫຍ່ ຕົວເລກ ສັນຍາລັກ ບໍ່ແມ່ນຄຳທົ່ວໄປ ຊື່ ອີເມວ ເບີໂທຂອງທ່ານ ຫຼື ລຳດັບງ່າຍໆເຊັ່ນ 1234 ຫຼື aaaa</translation>
    </message>
    <message>
        <source>Type it again</source>
        <translation>ພິມອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>The two do not match</source>
        <translation>ສອງຊ່ອງບໍ່ກົງກັນ</translation>
    </message>
    <message>
        <source>Turn on</source>
        <translation>ເປີດໃຊ້</translation>
    </message>
    <message>
        <source>Whoever enters with the password must see this screen and use its mouse and keyboard, with nobody here to allow it. Both must be ready before saving.</source>
        <translation>ຜູ້ທີ່ເຂົ້າມາດ້ວຍລະຫັດຜ່ານຕ້ອງເຫັນໜ້າຈໍນີ້ ແລະ ໃຊ້ເມົ້າກັບແປ້ນພິມໄດ້ ໂດຍບໍ່ມີໃຜຢູ່ອະນຸຍາດ ທັງສອງຢ່າງຕ້ອງພ້ອມກ່ອນບັນທຶກ</translation>
    </message>
</context>
<context>
    <name>DisownEntryDialog</name>
    <message>
        <source>Yes, not me</source>
        <translation>ແມ່ນ, ບໍ່ແມ່ນຂ້ອຍ</translation>
    </message>
    <message>
        <source>Nivor will sign %1 out, end any session it has open, and stop %2 letting devices in without approval. Then set a new password on %2 before turning it on again.</source>
        <translation>Nivor ຈະນຳ %1 ອອກຈາກລະບົບ ປິດເຊດຊັນທີ່ເປີດຢູ່ ແລະ ຢຸດໃຫ້ %2 ຮັບອຸປະກອນເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດ ຈາກນັ້ນຕັ້ງລະຫັດຜ່ານໃໝ່ໃນ %2 ກ່ອນເປີດໃຊ້ອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>This wasn't you?</source>
        <translation>ນີ້ບໍ່ແມ່ນທ່ານບໍ່?</translation>
    </message>
</context>
<context>
    <name>EntryNoticeBanner</name>
    <message>
        <source>Close</source>
        <translation>ປິດ</translation>
    </message>
    <message>
        <source>See history</source>
        <translation>ເບິ່ງປະຫວັດ</translation>
    </message>
    <message>
        <source>Not me</source>
        <translation>ບໍ່ແມ່ນຂ້ອຍ</translation>
    </message>
</context>
<context>
    <name>ReadinessRow</name>
    <message>
        <source>Ready</source>
        <translation>ພ້ອມ</translation>
    </message>
    <message>
        <source>Open settings</source>
        <translation>ເປີດການຕັ້ງຄ່າ</translation>
    </message>
</context>
<context>
    <name>ReadinessCard</name>
    <message>
        <source>Reachable after a power cut</source>
        <translation>ເຂົ້າເຖິງໄດ້ຫຼັງໄຟດັບ</translation>
    </message>
    <message>
        <source>When every item is ready, someone only has to press the power button after a power cut or restart, and you can enter this computer with its password and your authenticator code from your other devices.</source>
        <translation>ເມື່ອທຸກລາຍການພ້ອມ ຫຼັງໄຟດັບ ຫຼື ຣີສະຕາດ ພຽງແຕ່ມີຄົນກົດປຸ່ມເປີດເຄື່ອງ ທ່ານກໍເຂົ້າຄອມພິວເຕີນີ້ຈາກອຸປະກອນອື່ນໄດ້ດ້ວຍລະຫັດຜ່ານ ແລະ ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນ</translation>
    </message>
    <message>
        <source>Check again</source>
        <translation>ກວດສອບອີກຄັ້ງ</translation>
    </message>
</context>
<context>
    <name>PermissionsCard</name>
    <message>
        <source>Allowed</source>
        <translation>ອະນຸຍາດແລ້ວ</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>ອະນຸຍາດ</translation>
    </message>
    <message>
        <source>This computer must allow</source>
        <translation>ຄອມພິວເຕີນີ້ຕ້ອງອະນຸຍາດ</translation>
    </message>
    <message>
        <source>Seeing the screen</source>
        <translation>ການເຫັນໜ້າຈໍ</translation>
    </message>
    <message>
        <source>To see this screen</source>
        <translation>ເພື່ອເຫັນໜ້າຈໍນີ້</translation>
    </message>
    <message>
        <source>Mouse and keyboard</source>
        <translation>ເມົ້າ ແລະ ແປ້ນພິມ</translation>
    </message>
    <message>
        <source>To use the mouse and keyboard</source>
        <translation>ເພື່ອໃຊ້ເມົ້າ ແລະ ແປ້ນພິມ</translation>
    </message>
</context>
</TS>
