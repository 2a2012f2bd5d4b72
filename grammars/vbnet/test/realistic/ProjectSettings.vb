Imports System.Xml.Linq
Imports <xmlns:cfg="urn:beam-designer:settings">

Namespace Persistence

    ''' <summary>Reads and writes the project file.</summary>
    Public Class ProjectSettings

        Private ReadOnly _members As New List(Of MemberRecord)

        Public Property Title As String = "Untitled"

        Public Sub Load(path As String)
            Dim doc = XDocument.Load(path)
            Dim root = doc.Root
            Title = root.@Title
            For Each xel In root.<Members>.<Member>
                Dim rec As New MemberRecord With {
                    .Id = CInt(xel.@ID),
                    .Name = xel.@Name,
                    .Length = CDbl(xel.<Length>.Value),
                    .Material = xel.@<cfg:material>
                }
                If xel.<Section>.Any() Then rec.Section = xel.<Section>.First().Value Else rec.Section = ""
                _members.Add(rec)
            Next
            For Each load In doc...<Load>
                Debug.WriteLine(load.@Case & " " & load.Value)
            Next
            Dim units = root.<Units>.@System.ToString
        End Sub

        Public Function Save() As XDocument
            Dim doc = <?xml version="1.0" encoding="utf-8"?>
                      <!-- written by the beam designer -->
                      <Project Title=<%= Title %> Version="2">
                          <Members>
                              <%= From m In _members
                                  Select <Member ID=<%= m.Id %> Name=<%= m.Name %>>
                                             <Length><%= m.Length.ToString("0.###") %></Length>
                                             <Section><%= m.Section %></Section>
                                         </Member> %>
                          </Members>
                          <Notes><![CDATA[Don't edit <by hand>]]></Notes>
                          <Empty/>
                      </Project>
            Return doc
        End Function

        Public Function Summary() As XElement
            Return <summary count=<%= _members.Count %> note="it's fine">
                       Total length: <%= _members.Sum(Function(m) m.Length) %> m
                   </summary>
        End Function

        Public Shared Function MemberNames(project As XElement) As List(Of String)
            Return (From m In project.<Members>.<Member> Select m.@Name).ToList()
        End Function

    End Class

    Public Class MemberRecord
        Public Property Id As Integer
        Public Property Name As String
        Public Property Length As Double
        Public Property Material As String
        Public Property Section As String
    End Class

End Namespace
