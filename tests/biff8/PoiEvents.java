// Prints what Apache POI's record-event reader reads from an .xls file, in the lines PoiCells
// prints, for files too large for HSSFWorkbook: its constructor turns every LABEL record into a
// shared string by removing and inserting it in one list of all the file's records, which takes
// time that grows with the square of their number.
//
// Usage: java -cp DIR:POI_JARS PoiEvents FILE.xls
//
//   name <i> <sheet name as UTF-8 hex>        from each BOUNDSHEET, in order
//   sheets <n>                                when the first worksheet begins
//   cell <i> <row> <col> <text as UTF-8 hex>  every LABEL and LABELSST record, in file order
//   other <i> <row> <col> <record name>       any other cell record
//
// HSSFEventFactory walks the records of the "Workbook" stream one by one (CONTINUE records
// joined), without building a workbook. Exit status 0 when the walk went through; 4 otherwise.
import java.io.FileInputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import org.apache.poi.hssf.eventusermodel.HSSFEventFactory;
import org.apache.poi.hssf.eventusermodel.HSSFListener;
import org.apache.poi.hssf.eventusermodel.HSSFRequest;
import org.apache.poi.hssf.record.BOFRecord;
import org.apache.poi.hssf.record.BoundSheetRecord;
import org.apache.poi.hssf.record.CellValueRecordInterface;
import org.apache.poi.hssf.record.LabelRecord;
import org.apache.poi.hssf.record.LabelSSTRecord;
import org.apache.poi.hssf.record.Record;
import org.apache.poi.hssf.record.SSTRecord;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;

public class PoiEvents {
  private static String hex(String text) {
    StringBuilder out = new StringBuilder();
    for (byte b : text.getBytes(StandardCharsets.UTF_8)) out.append(String.format("%02x", b));
    return out.toString();
  }

  public static void main(String[] args) throws Exception {
    final PrintStream out = new PrintStream(
        new java.io.BufferedOutputStream(new java.io.FileOutputStream(java.io.FileDescriptor.out),
            1 << 16),
        false, "UTF-8");
    final int[] names = {0};
    final int[] sheet = {-1};
    final SSTRecord[] sst = {null};
    HSSFListener listener = new HSSFListener() {
      public void processRecord(Record record) {
        if (record instanceof BoundSheetRecord) {
          out.println("name " + names[0]++ + " " + hex(((BoundSheetRecord) record).getSheetname()));
        } else if (record instanceof BOFRecord) {
          if (((BOFRecord) record).getType() == BOFRecord.TYPE_WORKSHEET) {
            if (++sheet[0] == 0) out.println("sheets " + names[0]);
          }
        } else if (record instanceof SSTRecord) {
          sst[0] = (SSTRecord) record;
        } else if (record instanceof LabelRecord) {
          LabelRecord label = (LabelRecord) record;
          out.println("cell " + sheet[0] + " " + label.getRow() + " " + label.getColumn() + " "
              + hex(label.getValue()));
        } else if (record instanceof LabelSSTRecord) {
          LabelSSTRecord label = (LabelSSTRecord) record;
          out.println("cell " + sheet[0] + " " + label.getRow() + " " + label.getColumn() + " "
              + hex(sst[0].getString(label.getSSTIndex()).getString()));
        } else if (record instanceof CellValueRecordInterface) {
          CellValueRecordInterface cell = (CellValueRecordInterface) record;
          out.println("other " + sheet[0] + " " + cell.getRow() + " " + cell.getColumn() + " "
              + record.getClass().getSimpleName());
        }
      }
    };
    try (POIFSFileSystem fs = new POIFSFileSystem(new FileInputStream(args[0]))) {
      HSSFRequest request = new HSSFRequest();
      request.addListenerForAllRecords(listener);
      new HSSFEventFactory().processWorkbookEvents(request, fs);
    } catch (Exception e) {
      out.println("error " + e);
      out.flush();
      System.exit(4);
    }
    out.flush();
  }
}
