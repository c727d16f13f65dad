// Files chosen for the next question: each becomes an attachment record,
// an image also a data URL scaled to at most CHAT_IMAGE_MAX_EDGE pixels on
// its longer side and encoded as JPEG, and the attach button's title
// describes what is attached. Pure: reading, decoding and drawing are the
// page's and are passed in.

import { attachmentSummary, type AttachmentRecord } from './commands';

export const CHAT_IMAGE_MAX_EDGE = 1568;
export const CHAT_IMAGE_JPEG_QUALITY = 0.85;

export const ATTACHMENT_READ_ERROR = 'failed to read image attachment';
export const ATTACHMENT_DECODE_ERROR = 'failed to decode image attachment';

// What the page knows of a chosen file.
export interface ChosenFile {
  name: string;
  size: number;
  type: string;
}

export interface DecodedImage {
  width: number;
  height: number;
}

// The page's image work. `readDataUrl` and `decode` reject on failure;
// `encodeJpeg` answers null when no drawing context exists.
export interface AttachmentImageTools<F extends ChosenFile = ChosenFile, I extends DecodedImage = DecodedImage> {
  readDataUrl(file: F): Promise<string>;
  decode(dataUrl: string): Promise<I>;
  encodeJpeg(image: I, width: number, height: number, quality: number): string | null;
}

export function isImageAttachment(file: ChosenFile): boolean {
  return typeof file.type === 'string' && file.type.startsWith('image/');
}

// The drawn size of an image: never enlarged, never under one pixel.
export function scaledImageSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, CHAT_IMAGE_MAX_EDGE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function baseRecord(file: ChosenFile): AttachmentRecord {
  return {
    name: file.name || 'attachment',
    size: Number.isFinite(file.size) ? file.size : 0,
    type: typeof file.type === 'string' ? file.type : '',
  };
}

async function imageDataUrl<F extends ChosenFile, I extends DecodedImage>(
  file: F,
  tools: AttachmentImageTools<F, I>,
): Promise<string> {
  let source: string;
  try {
    source = await tools.readDataUrl(file);
  } catch {
    throw new Error(ATTACHMENT_READ_ERROR);
  }
  let image: I;
  try {
    image = await tools.decode(source);
  } catch {
    throw new Error(ATTACHMENT_DECODE_ERROR);
  }
  if (!(image.width > 0) || !(image.height > 0)) return source;
  const size = scaledImageSize(image.width, image.height);
  return tools.encodeJpeg(image, size.width, size.height, CHAT_IMAGE_JPEG_QUALITY) ?? source;
}

export interface AttachmentConversion {
  attachments: AttachmentRecord[];
  // The first conversion failure's text; "" when every file converted.
  error: string;
}

// Every chosen file as a record; when any image fails to convert, all of
// them are kept, none with a data URL.
export async function convertAttachments<F extends ChosenFile, I extends DecodedImage>(
  files: readonly F[],
  tools: AttachmentImageTools<F, I>,
): Promise<AttachmentConversion> {
  try {
    const attachments = await Promise.all(
      files.map(async (file) => {
        const record = baseRecord(file);
        if (isImageAttachment(file)) record.dataUrl = await imageDataUrl(file, tools);
        return record;
      }),
    );
    return { attachments, error: '' };
  } catch (error) {
    return {
      attachments: files.map(baseRecord),
      error: error instanceof Error ? error.message : String(error),
    };
  }
}

// "1 attachment: a.txt 1KB", "2 attachments: ..."; with no files the
// button's own label.
export function attachButtonTitle(attachments: readonly AttachmentRecord[], attachFilesText: string): string {
  const count = attachments.length;
  if (count === 0) return attachFilesText;
  return `${count} ${count === 1 ? 'attachment' : 'attachments'}: ${attachmentSummary(attachments)}`;
}
