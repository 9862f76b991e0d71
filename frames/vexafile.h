// The project file (.vexa) of a rotation series: the experimental
// constants and the list of frame files with their three tilt angles.
//
//   CCDPIXELSIZE 0.001        reciprocal size of a pixel, 1/Å per pixel
//   WAVELENGTH 0.0251         Å
//   ROTATIONAXIS 30.5         degrees
//   STRETCHINGAMP 0.5         percent (optional, 0)
//   STRETCHINGAZIMUTH 12      degrees (optional, 0)
//   FILELIST
//   FILE frame_001.dm3 -30.0 0.0 -30.0     name, stage, beam, overall tilt
//   ENDFILELIST
//
// Frame names are relative to the folder of the project file.
#ifndef TESRAP_FRAMES_VEXAFILE_H
#define TESRAP_FRAMES_VEXAFILE_H

#include "frames/sidefileio.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

class VexaFile
{
public:
    VexaFile() = default;

    // Reads the project file at path.  False, with getErrorText() telling
    // why, when it cannot be used: it cannot be read or is empty, a needed
    // keyword is missing, the pixel size or the wavelength is not a
    // positive number, or there is no file list.  A number that is not
    // finite or lies outside the range it can have (a pixel size from
    // 1e-6 to 1 \u00C5\u207B\u00B9, a wavelength from 1e-4 to 10 \u00C5,
    // angles within \u00B13600\u00B0, the stretching amplitude within
    // \u00B1100 %) refuses the file too: refused() then names it.
    //
    // A line of the file list is a frame line when its first word is FILE
    // and its next four words are a name and three numbers; every other
    // line of the list is skipped (blank lines and comments silently).
    // What the reading passed over or took as it stands is told in
    // notes(): the skipped lines, frame lines outside the file list (a
    // second FILELIST block), a frame listed twice, a constant given on
    // more than one line, tilts beyond \u00B1180\u00B0 and a list without
    // any frame.
    //
    // Only a regular file of at most maxFileBytes is read: a pipe, a
    // device, a folder or a larger file is refused unread, and
    // fileRefused() is then true.
    bool load(const QString &path);
    const RefusedValue &refused() const { return refusedValue; }
    bool fileRefused() const { return refusedFile; }

    // The largest project file read: 64 MB, a hundred thousand frame lines
    // of 640 bytes (a name with its folders and three angles), where a
    // series of a thousand frames takes some 60 kB.
    static constexpr qint64 maxFileBytes = qint64(64) << 20;

    // One line of the log about what load() read; red when the series will
    // not be processed as the file's author most likely meant. Plain text.
    struct Note
    {
        QString text;
        bool red = false;
    };
    const QList<Note> &notes() const { return loadNotes; }

    double getWavelength() const { return wavelength; }
    double getRotationAxis() const { return rotationAxis; }
    double getCcdPixelSize() const { return ccdPixelSize; }
    double getStretchingAmp() const { return stretchingAmp; }
    double getStretchingAzimuth() const { return stretchingAzimuth; }
    QStringList getFilePaths() const { return filePaths; }
    QList<double> getStageTilts() const { return stageTilts; }
    QList<double> getBeamTilts() const { return beamTilts; }
    QList<double> getOverallTilts() const { return overallTilts; }
    QString getBaseName() const { return baseName; }
    QString getDirectory() const { return directory; }
    QString getErrorText() const { return errorText; }

    // A frame name as read from the file (one character per byte): decoded
    // as UTF-8 when its bytes are valid UTF-8, otherwise byte for byte.
    static QString decodeFrameName(const std::wstring &name);

private:
    double wavelength = 0;
    double rotationAxis = 0;
    double ccdPixelSize = 0;
    double stretchingAmp = 0;
    double stretchingAzimuth = 0;
    QStringList filePaths;
    QList<double> stageTilts;
    QList<double> beamTilts;
    QList<double> overallTilts;
    QString baseName;
    QString directory;
    QString errorText;
    RefusedValue refusedValue;
    bool refusedFile = false;
    QList<Note> loadNotes;
};

// Overall tilts that spread over no more than this (degrees) do not
// change: no reflection can be placed in reciprocal space from them.
const double tiltChangeMinimum = 0.001;
// Whether a series of two or more frames has tilts that do not change.
bool tiltsDoNotChange(const QList<double> &tilts);

#endif
