import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.util.Date;
import jp.gr.java_conf.dangan.util.lha.LhaHeader;
import jp.gr.java_conf.dangan.util.lha.LhaOutputStream;

// Writes an LZH archive with jLHA, the Java LHA library under Debian's jlha,
// in a method or header level jlha's command line does not offer:
//   java MakeLzh ARCHIVE LEVEL METHOD FILE...
// Every member is dated 2021-03-04 05:06:08 UTC.
public class MakeLzh {
  public static void main(String[] args) throws IOException {
    int level = Integer.parseInt(args[1]);
    String method = args[2];
    try (OutputStream file = new FileOutputStream(args[0]);
        LhaOutputStream out = new LhaOutputStream(file)) {
      for (int i = 3; i < args.length; ++i) {
        byte[] data = Files.readAllBytes(new File(args[i]).toPath());
        LhaHeader h = new LhaHeader(args[i], new Date(1614834368000L));
        h.setHeaderLevel(level);
        h.setCompressMethod(method);
        out.putNextEntry(h);
        out.write(data);
        out.closeEntry();
      }
    }
  }
}
