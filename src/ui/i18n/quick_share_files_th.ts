<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>FileBatchCard</name>
    <message>
        <source>Cancel</source>
        <translation>ยกเลิก</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>ปิด</translation>
    </message>
</context>
<context>
    <name>FileOfferCard</name>
    <message>
        <source>Files will go to %1 and will not open by themselves</source>
        <translation>ไฟล์จะถูกบันทึกไว้ใน%1 และจะไม่เปิดขึ้นเอง</translation>
    </message>
    <message>
        <source>Accept files</source>
        <translation>รับไฟล์</translation>
    </message>
    <message>
        <source>Decline</source>
        <translation>ปฏิเสธ</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>File cards</source>
        <translation>การ์ดไฟล์</translation>
    </message>
    <message>
        <source>An offer of one file</source>
        <translation>มีผู้เสนอส่งหนึ่งไฟล์</translation>
    </message>
    <message>
        <source>An offer of three files</source>
        <translation>มีผู้เสนอส่งสามไฟล์</translation>
    </message>
    <message>
        <source>Receiving</source>
        <translation>กำลังรับ</translation>
    </message>
    <message>
        <source>Waiting for the other side</source>
        <translation>รออีกฝั่ง</translation>
    </message>
    <message>
        <source>Received and sending</source>
        <translation>รับแล้วและกำลังส่ง</translation>
    </message>
    <message>
        <source>Declined by the other side</source>
        <translation>อีกฝั่งปฏิเสธ</translation>
    </message>
    <message>
        <source>Receiving failed</source>
        <translation>รับไม่สำเร็จ</translation>
    </message>
    <message>
        <source>Over the remote picture</source>
        <translation>บนภาพหน้าจอปลายทาง</translation>
    </message>
</context>
<context>
    <name>SessionFiles</name>
    <message>
        <source>1 byte</source>
        <translation>1 ไบต์</translation>
    </message>
    <message numerus="yes">
        <source>%n bytes</source>
        <translation>
            <numerusform>%n ไบต์</numerusform>
        </translation>
    </message>
    <message>
        <source>This session cannot send files</source>
        <translation>เซสชันนี้ส่งไฟล์ไม่ได้</translation>
    </message>
    <message>
        <source>Wait until the previous files have been sent</source>
        <translation>โปรดรอจนกว่าไฟล์ก่อนหน้าจะส่งเสร็จ</translation>
    </message>
    <message>
        <source>No files chosen</source>
        <translation>ยังไม่ได้เลือกไฟล์</translation>
    </message>
    <message>
        <source>You can send up to %1 files at a time. Choose again.</source>
        <translation>ส่งได้ครั้งละไม่เกิน %1 ไฟล์ โปรดเลือกใหม่</translation>
    </message>
    <message>
        <source>Files over %1 cannot be sent</source>
        <translation>ส่งไฟล์ที่ใหญ่กว่า %1 ไม่ได้</translation>
    </message>
    <message>
        <source>The chosen files cannot be opened</source>
        <translation>เปิดไฟล์ที่เลือกไม่ได้</translation>
    </message>
    <message>
        <source>The session has ended</source>
        <translation>เซสชันสิ้นสุดแล้ว</translation>
    </message>
    <message>
        <source>Not enough space on the other device</source>
        <translation>อุปกรณ์อีกฝั่งมีพื้นที่ไม่พอ</translation>
    </message>
    <message>
        <source>The files are larger than the other side accepts</source>
        <translation>ไฟล์ใหญ่เกินกว่าที่อีกฝั่งรับได้</translation>
    </message>
    <message>
        <source>The other side cannot receive files</source>
        <translation>อีกฝั่งรับไฟล์ไม่ได้</translation>
    </message>
    <message>
        <source>The other side is receiving other files</source>
        <translation>อีกฝั่งกำลังรับไฟล์อื่นอยู่</translation>
    </message>
    <message>
        <source>The other side declined the files</source>
        <translation>อีกฝั่งปฏิเสธไฟล์</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>ยกเลิกแล้ว</translation>
    </message>
    <message>
        <source>The other side cancelled</source>
        <translation>อีกฝั่งยกเลิกแล้ว</translation>
    </message>
    <message>
        <source>Receiving files failed</source>
        <translation>รับไฟล์ไม่สำเร็จ</translation>
    </message>
    <message>
        <source>Sending files failed</source>
        <translation>ส่งไฟล์ไม่สำเร็จ</translation>
    </message>
    <message>
        <source>the Downloads folder</source>
        <translation>โฟลเดอร์ดาวน์โหลด</translation>
    </message>
    <message>
        <source>Show in folder</source>
        <translation>แสดงในโฟลเดอร์</translation>
    </message>
    <message>
        <source>Waiting for your answer</source>
        <translation>รอคำตอบจากคุณ</translation>
    </message>
    <message>
        <source>Waiting for the other side to accept 1 file…</source>
        <translation>รออีกฝั่งรับ 1 ไฟล์…</translation>
    </message>
    <message numerus="yes">
        <source>Waiting for the other side to accept %n files…</source>
        <translation>
            <numerusform>รออีกฝั่งรับ %n ไฟล์…</numerusform>
        </translation>
    </message>
    <message>
        <source>Receiving 1 file · %1%</source>
        <translation>กำลังรับ 1 ไฟล์ · %1%</translation>
    </message>
    <message numerus="yes">
        <source>Receiving %n files · %1%</source>
        <translation>
            <numerusform>กำลังรับ %n ไฟล์ · %1%</numerusform>
        </translation>
    </message>
    <message>
        <source>Sending 1 file · %1%</source>
        <translation>กำลังส่ง 1 ไฟล์ · %1%</translation>
    </message>
    <message numerus="yes">
        <source>Sending %n files · %1%</source>
        <translation>
            <numerusform>กำลังส่ง %n ไฟล์ · %1%</numerusform>
        </translation>
    </message>
    <message>
        <source>Received 1 file</source>
        <translation>ได้รับ 1 ไฟล์แล้ว</translation>
    </message>
    <message numerus="yes">
        <source>Received %n files</source>
        <translation>
            <numerusform>ได้รับ %n ไฟล์แล้ว</numerusform>
        </translation>
    </message>
    <message>
        <source>Sent 1 file</source>
        <translation>ส่ง 1 ไฟล์แล้ว</translation>
    </message>
    <message numerus="yes">
        <source>Sent %n files</source>
        <translation>
            <numerusform>ส่ง %n ไฟล์แล้ว</numerusform>
        </translation>
    </message>
    <message>
        <source>Wants to send you 1 file · %1</source>
        <translation>ต้องการส่ง 1 ไฟล์ให้คุณ · %1</translation>
    </message>
    <message numerus="yes">
        <source>Wants to send you %n files · %1</source>
        <translation>
            <numerusform>ต้องการส่ง %n ไฟล์ให้คุณ · %1</numerusform>
        </translation>
    </message>
    <message>
        <source>This device does not allow saving files</source>
        <translation>อุปกรณ์นี้ไม่อนุญาตให้บันทึกไฟล์</translation>
    </message>
    <message>
        <source>Not enough space on this device</source>
        <translation>อุปกรณ์นี้มีพื้นที่ไม่พอ</translation>
    </message>
    <message>
        <source>Files cannot be saved on this device</source>
        <translation>บันทึกไฟล์บนอุปกรณ์นี้ไม่ได้</translation>
    </message>
</context>
</TS>
