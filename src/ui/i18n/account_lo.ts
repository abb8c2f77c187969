<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>AccountErrors</name>
    <message>
        <source>Can't reach the server. Check your internet and try again.</source>
        <translation>ເຊື່ອມຕໍ່ເຊີບເວີບໍ່ໄດ້. ກວດສອບອິນເຕີເນັດແລ້ວລອງໃໝ່.</translation>
    </message>
    <message>
        <source>Too many codes asked for. Wait a moment and try again.</source>
        <translation>ຂໍລະຫັດຫຼາຍເກີນໄປ. ລໍຖ້າໜ້ອຍໜຶ່ງແລ້ວລອງໃໝ່.</translation>
    </message>
    <message>
        <source>Couldn't send the code. Try again.</source>
        <translation>ສົ່ງລະຫັດບໍ່ໄດ້. ລອງໃໝ່.</translation>
    </message>
    <message>
        <source>Codes can't be sent to numbers in this country yet. Try email instead.</source>
        <translation>ຍັງສົ່ງລະຫັດໄປຫາເບີຂອງປະເທດນີ້ບໍ່ໄດ້. ລອງໃຊ້ອີເມວແທນ.</translation>
    </message>
    <message>
        <source>The code is wrong or has expired.</source>
        <translation>ລະຫັດບໍ່ຖືກຕ້ອງ ຫຼື ໝົດອາຍຸແລ້ວ.</translation>
    </message>
    <message>
        <source>Too many wrong codes. Ask for a new one.</source>
        <translation>ໃສ່ລະຫັດຜິດຫຼາຍເທື່ອເກີນໄປ. ຂໍລະຫັດໃໝ່.</translation>
    </message>
    <message>
        <source>This way to sign in isn't available yet. Try another one.</source>
        <translation>ວິທີເຂົ້າສູ່ລະບົບນີ້ຍັງໃຊ້ບໍ່ໄດ້. ລອງວິທີອື່ນ.</translation>
    </message>
    <message>
        <source>This account signed in on another device.</source>
        <translation>ບັນຊີນີ້ເຂົ້າສູ່ລະບົບໃນອຸປະກອນອື່ນແລ້ວ.</translation>
    </message>
    <message>
        <source>That device no longer allows entering without approval</source>
        <translation>ອຸປະກອນນັ້ນບໍ່ອະນຸຍາດໃຫ້ເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດອີກຕໍ່ໄປ</translation>
    </message>
    <message>
        <source>Too many tries into that device this hour. Try again later.</source>
        <translation>ພະຍາຍາມເຂົ້າອຸປະກອນນັ້ນຫຼາຍເທື່ອເກີນໄປໃນຊົ່ວໂມງນີ້. ລອງໃໝ່ພາຍຫຼັງ.</translation>
    </message>
    <message>
        <source>Wrong code from the authenticator app. Check the app and try again.</source>
        <translation>ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນບໍ່ຖືກຕ້ອງ. ກວດສອບແອັບແລ້ວລອງໃໝ່.</translation>
    </message>
    <message>
        <source>Too many wrong codes. Wait 15 minutes and try again.</source>
        <translation>ໃສ່ລະຫັດຜິດຫຼາຍເທື່ອເກີນໄປ. ລໍຖ້າ 15 ນາທີແລ້ວລອງໃໝ່.</translation>
    </message>
    <message>
        <source>This account has no authenticator app yet. Set it up on the account screen first.</source>
        <translation>ບັນຊີນີ້ຍັງບໍ່ມີແອັບຢືນຢັນຕົວຕົນ. ຕັ້ງຄ່າຢູ່ໜ້າບັນຊີກ່ອນ.</translation>
    </message>
    <message>
        <source>This account already has an authenticator app. To change it, contact Nivor support.</source>
        <translation>ບັນຊີນີ້ມີແອັບຢືນຢັນຕົວຕົນຢູ່ແລ້ວ. ຖ້າຕ້ອງການປ່ຽນ, ກະລຸນາຕິດຕໍ່ຝ່າຍຊ່ວຍເຫຼືອຂອງ Nivor.</translation>
    </message>
    <message>
        <source>The server cannot check authenticator codes yet. Try again later.</source>
        <translation>ເຊີບເວີຍັງກວດລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນບໍ່ໄດ້. ລອງໃໝ່ພາຍຫຼັງ.</translation>
    </message>
    <message>
        <source>You've been signed out. Sign in again.</source>
        <translation>ທ່ານອອກຈາກລະບົບແລ້ວ. ເຂົ້າສູ່ລະບົບອີກຄັ້ງ.</translation>
    </message>
    <message>
        <source>Couldn't sign in. Try again.</source>
        <translation>ເຂົ້າສູ່ລະບົບບໍ່ໄດ້. ລອງໃໝ່.</translation>
    </message>
</context>
<context>
    <name>HeardFromDialog</name>
    <message>
        <source>Where did you hear about Nivor?</source>
        <translation>ທ່ານຮູ້ຈັກ Nivor ຈາກໃສ</translation>
    </message>
    <message>
        <source>It helps us know where to reach people. You can skip it.</source>
        <translation>ຊ່ວຍໃຫ້ພວກເຮົາຮູ້ວ່າຈະພົບຜູ້ຄົນໄດ້ຢູ່ໃສ. ຈະຂ້າມກໍໄດ້.</translation>
    </message>
    <message>
        <source>PELMO staff told me</source>
        <translation>ພະນັກງານ PELMO ບອກຂ້ອຍ</translation>
    </message>
    <message>
        <source>A friend or someone at work</source>
        <translation>ໝູ່ ຫຼື ຄົນຢູ່ບ່ອນເຮັດວຽກ</translation>
    </message>
    <message>
        <source>Searching on Google</source>
        <translation>ຄົ້ນຫາໃນ Google</translation>
    </message>
    <message>
        <source>An app store</source>
        <translation>ຮ້ານຄ້າແອັບ</translation>
    </message>
    <message>
        <source>Somewhere else</source>
        <translation>ບ່ອນອື່ນ</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>ຂ້າມ</translation>
    </message>
</context>
</TS>
