// Prints what Apache POI reads from an .xls file, one item a line, for the C++ tests to compare.
//
// Usage: java -cp DIR:POI_JARS PoiCells FILE.xls
//
//   sheets <n>
//   name <i> <sheet name as UTF-8 hex>
//   cell <i> <row> <col> <text as UTF-8 hex>   every cell with a text, in row and column order
//   other <i> <row> <col> <cell type>          a cell of any other type (blank, number, ...)
//   records <n> unknown <u>                    POI's record dump: records listed, unknown ones
//   unknown <sid>                              one line per record POI does not know
//
// The workbook is opened with HSSFWorkbook, POI's reader of the whole workbook; the record dump
// is BiffViewer, which decodes every record of the "Workbook" stream on its own.
// Exit status: 0 when the workbook opened and the dump ran through with no unknown record;
// 4 when the workbook could not be opened; 5 when the dump failed or met an unknown record.
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.apache.poi.hssf.dev.BiffViewer;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.ss.usermodel.Cell;
import org.apache.poi.ss.usermodel.CellType;
import org.apache.poi.ss.usermodel.Row;
import org.apache.poi.ss.usermodel.Sheet;

public class PoiCells {
  private static String hex(String text) {
    StringBuilder out = new StringBuilder();
    for (byte b : text.getBytes(StandardCharsets.UTF_8)) out.append(String.format("%02x", b));
    return out.toString();
  }

  public static void main(String[] args) throws Exception {
    final String path = args[0];
    final PrintStream out =
        new PrintStream(new java.io.FileOutputStream(java.io.FileDescriptor.out), false, "UTF-8");
    try (HSSFWorkbook book = new HSSFWorkbook(new java.io.FileInputStream(path))) {
      out.println("sheets " + book.getNumberOfSheets());
      for (int i = 0; i < book.getNumberOfSheets(); ++i) {
        Sheet sheet = book.getSheetAt(i);
        out.println("name " + i + " " + hex(book.getSheetName(i)));
        for (Row row : sheet) {
          for (Cell cell : row) {
            if (cell.getCellType() == CellType.STRING) {
              out.println("cell " + i + " " + cell.getRowIndex() + " " + cell.getColumnIndex() + " "
                  + hex(cell.getStringCellValue()));
            } else {
              out.println("other " + i + " " + cell.getRowIndex() + " " + cell.getColumnIndex()
                  + " " + cell.getCellType());
            }
          }
        }
      }
    } catch (Exception e) {
      out.println("error " + e);
      out.flush();
      System.exit(4);
    }

    // BiffViewer writes its dump to standard output: one "Offset=... sid=0x.... size=..." line
    // per record, then the record's fields; a record it has no class for shows as
    // "[NAME] (0x<sid>)" followed by its raw bytes.
    final ByteArrayOutputStream dump = new ByteArrayOutputStream();
    final PrintStream saved = System.out;
    System.setOut(new PrintStream(dump, true, "UTF-8"));
    try {
      BiffViewer.main(new String[] {path});
    } catch (Throwable e) {
      System.setOut(saved);
      out.println("broken " + e);
      out.flush();
      System.exit(5);
    }
    System.setOut(saved);
    final String text = dump.toString("UTF-8");
    final Matcher header = Pattern.compile("(?m)^Offset=.*sid=(0x[0-9A-Fa-f]{4})").matcher(text);
    int records = 0;
    while (header.find()) ++records;
    final Matcher unknown =
        Pattern.compile("(?m)^\\[[A-Z0-9_]+\\] \\(0x([0-9A-Fa-f]+)\\)$").matcher(text);
    int unknowns = 0;
    while (unknown.find()) {
      out.println("unknown " + unknown.group(1));
      ++unknowns;
    }
    out.println("records " + records + " unknown " + unknowns);
    out.flush();
    System.exit(records > 0 && unknowns == 0 ? 0 : 5);
  }
}
